#include "platform/stack_files.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "platform/download.hpp"

namespace kel::platform {

namespace {

namespace fs = std::filesystem;

Status setMode(const fs::path& path, bool directory) {
    if (::chmod(path.c_str(), directory ? 0755 : 0644) != 0) return Fail(Error::fromErrno(errno, "chmod", path.string()));
    return {};
}

Status normaliseTree(const std::string& root) {
    std::error_code error;
    if (auto set = setMode(root, true); !set) return set;
    fs::recursive_directory_iterator walk(root, error), end;
    for (; !error && walk != end; walk.increment(error)) {
        const fs::file_status status = walk->symlink_status(error);
        if (error) break;
        if (fs::is_symlink(status)) continue;  // chmod would follow it out of the tree
        if (auto set = setMode(walk->path(), fs::is_directory(status)); !set) return set;
    }
    if (error) return Fail(Error(error.message(), error));
    return {};
}

}  // namespace

const std::vector<std::string>& StackFiles() {
    static const std::vector<std::string> files = {
        "docker-compose.yaml",
        "services.yaml",
        "postgres/init/00-enable-pgvector.sql",
        "postgres/init/01-create-databases.sql",
        "centrifugo/config.json",
        "searxng/settings.yml",
    };
    return files;
}

Status DownloadFiles(const std::vector<std::string>& files, const Options& given) {
    const Options options = given.withDefaults();
    const std::string base = WithoutTrailingSlashes(options.BaseURL);
    for (const auto& file : files) {
        PrintStep("Downloading {}", file);
        if (auto fetched = downloadFile(base + "/" + file, JoinPath({options.Dir, file})); !fetched) return fetched;
    }
    return chmodMounted(options.Dir);
}

Status downloadFile(const std::string& url, const std::string& destination) {
    const std::string directory = DirName(destination);
    if (auto made = MakeDirs(directory, 0755); !made) return Fail(made.error().wrap("create directory " + directory));
    std::string body;
    auto fetched = Download(url, kStackFileTimeout, [&](std::string_view piece) -> Status {
        body.append(piece);
        return {};
    });
    if (!fetched) return fetched;
    if (body.empty()) return Fail("downloaded file is empty: " + url);
    // Replaced in one step, so an interrupted update never leaves half a compose file.
    if (auto written = WriteFileAtomic(destination, body, 0644); !written) {
        return Fail(written.error().wrap("write " + destination));
    }
    return {};
}

Status chmodMounted(const std::string& dir) {
    for (const char* folder : {"postgres", "centrifugo", "searxng"}) {
        const std::string path = JoinPath({dir, folder});
        if (!PathExists(path)) continue;
        if (auto normalised = normaliseTree(path); !normalised) return Fail(normalised.error().wrap("chmod " + path));
    }
    return {};
}

}  // namespace kel::platform
