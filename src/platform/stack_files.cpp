/*
 * Downloads the stack's files from a base URL into the install directory, then resets permissions
 * on the folders mounted into containers. DownloadFiles calls DownloadFile for each path, and
 * DownloadFile buffers each body in memory and writes it in one step. ChmodMounted runs after all
 * downloads succeed. It walks each mounted folder with NormaliseTree, which works through open
 * directory descriptors rather than by looking paths up again.
 */
#include "platform/stack_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "platform/download.hpp"

namespace kel::platform {

namespace {

// Directories 0755, everything else 0644, below an open directory. Nothing is reached
// through a link: entries are opened relative to their parent without following links,
// so a link planted in a mounted folder cannot loosen modes outside the install. A file
// with more than one hard link may be a file from elsewhere (a key of 0600, say) linked
// in: it is left as it is and counted in `hardLinked`.
Status NormaliseTree(const UniqueFd& dir, const std::string& path, int& hardLinked) {
    // The directory itself is set before its listing is read, so a failure here stops before any
    // child is touched.
    if (::fchmod(dir.get(), 0755) != 0) return Fail(Error::FromErrno(errno, "chmod", path));
    // fdopendir takes over the descriptor it is given, and closedir closes it. Passing a dup keeps
    // `dir`, which the caller's UniqueFd owns, open.
    const int listed = ::dup(dir.get());
    if (listed < 0) return Fail(Error::FromErrno(errno, "open", path));
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listed), ::closedir);
    if (!stream) {
        ::close(listed);
        return Fail(Error::FromErrno(errno, "open", path));
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string childPath = path + "/" + name;
        struct stat info {};
        // The entry is stat'ed without following links, so a link reports itself rather than its
        // target.
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return Fail(Error::FromErrno(errno, "stat", childPath));
        }
        if (S_ISLNK(info.st_mode)) continue;
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was swapped for a link after the stat.
            const UniqueFd child(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) return Fail(Error::FromErrno(errno, "open", childPath));
            if (auto set = NormaliseTree(child, childPath, hardLinked); !set) return set;
        } else if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
            ++hardLinked;
        } else if (::fchmodat(dir.get(), name.c_str(), 0644, AT_SYMLINK_NOFOLLOW) != 0) {
            return Fail(Error::FromErrno(errno, "chmod", childPath));
        }
    }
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
    const Options options = given.WithDefaults();
    // Trailing slashes are stripped, so joining with "/" leaves exactly one slash between base and
    // path.
    const std::string base = WithoutTrailingSlashes(options.baseURL);
    for (const auto& file : files) {
        PrintStep("Downloading {}", file);
        // The first failure returns at once, and ChmodMounted is then not run.
        if (auto fetched = DownloadFile(base + "/" + file, JoinPath({options.dir, file})); !fetched) return fetched;
    }
    return ChmodMounted(options.dir);
}

Status DownloadFile(const std::string& url, const std::string& destination) {
    // Missing parent directories are created at 0755 before the download starts.
    const std::string directory = DirName(destination);
    if (auto made = MakeDirs(directory, 0755); !made) return Fail(made.error().Wrap("create directory " + directory));
    std::string body;
    // The whole body is held in memory and written only after the download completes.
    auto fetched = Download(url, kStackFileTimeout, [&](std::string_view piece) -> Status {
        body.append(piece);
        return {};
    });
    if (!fetched) return fetched;
    // An empty download fails before any write, so an existing file at the destination is kept.
    if (body.empty()) return Fail("downloaded file is empty: " + url);
    // Replaced in one step, so an interrupted update never leaves half a compose file.
    if (auto written = WriteFileAtomic(destination, body, 0644); !written) {
        return Fail(written.error().Wrap("write " + destination));
    }
    return {};
}

Status ChmodMounted(const std::string& dir) {
    for (const char* folder : {"postgres", "centrifugo", "searxng"}) {
        const std::string path = JoinPath({dir, folder});
        struct stat info {};
        // A folder that does not exist is skipped without a message.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            PrintWarning("{} is a symbolic link; the permissions of what it points to are left as they are", path);
            continue;
        }
        // O_NOFOLLOW repeats the link check in case the path became a link after the lstat.
        const UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root) return Fail(Error::FromErrno(errno, "open", path).Wrap("chmod " + path));
        // The counter starts again for each folder, which gives at most one hard-link warning per
        // folder.
        int hardLinked = 0;
        if (auto normalised = NormaliseTree(root, path, hardLinked); !normalised)
            return Fail(normalised.error().Wrap("chmod " + path));
        if (hardLinked > 0) {
            PrintWarning("{} holds files with more than one hard link; their permissions are left as they are", path);
        }
    }
    return {};
}

}  // namespace kel::platform
