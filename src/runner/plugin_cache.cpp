/*
 * Keeps one downloaded executable per plugin in the plugin cache and finds an executable for a
 * plugin without downloading. CachePluginBinary creates the plugin's folder, moves the download
 * in, makes it executable and writes its version beside it. EnsurePluginBinary prefers that cached
 * copy and falls back to executables recorded in the registry. ValidatePluginName keeps a plugin
 * name usable as a single path segment.
 */
#include "runner/plugin_cache.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/file_ops.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/line_reader.hpp"
#include "base/strings.hpp"
#include "runner/layout.hpp"

namespace kel::runner {

namespace {
bool IsExistingFile(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a file counts. Directories do not count.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}
}  // namespace

Status ValidatePluginName(std::string_view plugin) {
    // For example, "shell" passes, while "", "..", "a/b" and "/x" are refused.
    if (plugin.empty() || plugin == "." || plugin == ".." || plugin.find('/') != std::string_view::npos) {
        return Fail("invalid plugin name " + GoQuote(plugin) +
                    ": it must be a single name such as shell, without \"/\" and not \".\" or \"..\"");
    }
    return {};
}

Result<std::string> CachePluginBinary(const std::string& base, std::string_view plugin, const std::string& downloaded,
                                      std::string_view version) {
    if (auto made = MakeDirs(GetPluginDir(base, plugin), 0755); !made) return Fail(made.error());
    const std::string binary = GetPluginBinaryPath(base, plugin);
    // The download is not needed afterwards, so it is moved rather than copied: on the
    // same file system that is a rename instead of writing the whole executable again.
    if (auto moved = MoveFile(downloaded, binary); !moved) return Fail(moved.error());
    // The mode is set after the move, so the cached file is 0755 whatever mode the download had.
    if (::chmod(binary.c_str(), 0755) != 0) return Fail(Error::FromErrno(errno, "chmod", binary));
    // The version is written with a trailing newline, which EnsurePluginBinary trims when reading
    // it back.
    if (auto written = WriteFileAtomic(GetPluginVersionPath(base, plugin), std::string(version) + "\n", 0644);
        !written) {
        return Fail(written.error());
    }
    return binary;
}

Result<PluginBinary> EnsurePluginBinary(const std::string& base, std::string_view plugin,
                                        const RegistryManager& registry) {
    const std::string cached = GetPluginBinaryPath(base, plugin);
    if (IsExistingFile(cached)) {
        auto version = ReadFile(GetPluginVersionPath(base, plugin));
        // A missing or unreadable version file gives an empty version rather than a failure.
        return PluginBinary{cached, version ? TrimSpace(*version) : ""};
    }
    auto entries = registry.List();
    if (!entries) return Fail(entries.error());
    // Registry order decides whose executable is used, and that entry's recorded version is
    // returned unchanged.
    for (const RegistryEntry& entry : *entries) {
        if (entry.plugin == plugin && IsExistingFile(entry.binaryPath))
            return PluginBinary{entry.binaryPath, entry.version};
    }
    return Fail("plugin " + GoQuote(plugin) + " is not installed; run: kel install " + std::string(plugin));
}

}  // namespace kel::runner
