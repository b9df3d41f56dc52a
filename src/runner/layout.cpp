/*
 * Derives every path kel uses from a base directory, where an empty base means the default one.
 * Instance, log and plugin paths nest under the runners and plugins folders. InitDirectories
 * creates only the root, runners, plugins and tmp folders; locks and log folders are made by their
 * users. GenerateInstanceID names new instances.
 */
#include "runner/layout.hpp"

#include "base/files.hpp"
#include "base/kel_home.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"

namespace kel::runner {

namespace {
// Lets callers pass "" to mean the default base, as the runner start and stop code does for log
// paths.
std::string BaseOr(std::string_view base) { return base.empty() ? GetBaseDir() : std::string(base); }
}  // namespace

std::string GetRunnersDir(std::string_view base) { return JoinPath({BaseOr(base), kRunnersDirName}); }
std::string GetTmpDir(std::string_view base) { return JoinPath({BaseOr(base), "tmp"}); }
std::string GetLocksDir(std::string_view base) { return JoinPath({BaseOr(base), "locks"}); }
std::string GetInstanceDir(std::string_view base, std::string_view plugin, std::string_view id) {
    // For example, base "/b", plugin "p" and id "p-1a2b3c4d" give <runners dir>/p/p-1a2b3c4d, and
    // GetRunnerLogPath adds "logs" and the runner log name below it.
    return JoinPath({GetRunnersDir(base), plugin, id});
}
std::string GetLogDir(std::string_view base, std::string_view plugin, std::string_view id) {
    return JoinPath({GetInstanceDir(base, plugin, id), "logs"});
}
std::string GetRunnerLogPath(std::string_view base, std::string_view plugin, std::string_view id) {
    return JoinPath({GetLogDir(base, plugin, id), kRunnerLogName});
}
std::string GetPluginsDir(std::string_view base) { return JoinPath({BaseOr(base), "plugins"}); }
std::string GetPluginDir(std::string_view base, std::string_view plugin) {
    return JoinPath({GetPluginsDir(base), plugin});
}
// The cached executable and its version file sit side by side in the plugin's folder under
// plugins.
std::string GetPluginBinaryPath(std::string_view base, std::string_view plugin) {
    return JoinPath({GetPluginDir(base, plugin), "binary"});
}
std::string GetPluginVersionPath(std::string_view base, std::string_view plugin) {
    return JoinPath({GetPluginDir(base, plugin), "version"});
}

Status InitDirectories(std::string_view base) {
    const std::string root = BaseOr(base);
    // Parents come before children. The first MakeDirs failure is returned as it is, leaving any
    // folders already made in place.
    for (const std::string& dir : {root, GetRunnersDir(root), GetPluginsDir(root), GetTmpDir(root)}) {
        if (auto made = MakeDirs(dir, 0755); !made) return made;
    }
    return {};
}

Result<std::string> GenerateInstanceID(std::string_view plugin) {
    // Four random bytes hex-encode to eight characters, so the ID is the plugin name, a dash and
    // eight hex digits.
    auto bytes = RandomBytes(4);
    if (!bytes) return Fail(bytes.error());
    return std::string(plugin) + "-" + HexEncode(*bytes);
}

}  // namespace kel::runner
