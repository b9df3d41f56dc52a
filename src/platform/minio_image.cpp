/*
 * Makes sure docker holds the pinned MinIO image: when docker image inspect fails, the archive is
 * streamed from the dependency location into a temporary file, closed, piped through gunzip into
 * docker load, and the image is looked up again, since a successful load need not have produced
 * that tag.
 */
#include "platform/minio_image.hpp"

#include <unistd.h>

#include "base/console.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "build_config.hpp"
#include "platform/download.hpp"
#include "platform/env_file.hpp"
#include "platform/options.hpp"

namespace kel::platform {

namespace {

// Any failure of the inspect call, not only a missing image, counts as absent.
bool ImagePresent(Execer& execer) {
    return !execer.CombinedOutput("", "docker", {"image", "inspect", MinioImage()}).error;
}

}  // namespace

std::string MinioImage() { return build::kMinioImage; }

Status EnsureMinioImage(Execer& execer, const std::string& location) {
    if (ImagePresent(execer)) return {};
    // The archive name is appended to the location after trailing slashes are removed.
    const std::string url = WithoutTrailingSlashes(location.empty() ? DefaultDepsURL() : location) + "/minio.tgz";
    PrintStep("MinIO image missing — downloading {}", url);

    auto archive = CreateTempFile(TempDirectory(), "tarnwick-minio-", ".tgz");
    if (!archive) return Fail(archive.error().Wrap("temp file"));
    RemoveOnExit removeArchive(archive->path);
    // Streamed to disk: the archive is far too large to hold in memory.
    auto fetched = Download(url, kMinioArchiveTimeout, [&](std::string_view piece) -> Status {
        if (int err = WriteAll(archive->fd.get(), piece); err != 0)
            return Fail(Error::FromErrno(err, "write", archive->path));
        return {};
    });
    if (!fetched) return fetched;
    // release takes the descriptor from its owner so the close happens here and its error is
    // checked before docker load reads the file.
    if (::close(archive->fd.release()) != 0) return Fail(Error::FromErrno(errno, "close", archive->path));

    PrintStep("Loading MinIO image into docker");
    // The path travels as a positional argument, never spliced into the shell text.
    CapturedOutput load =
        execer.CombinedOutput("", "bash", {"-c", "gunzip -c \"$1\" | docker load", "kel", archive->path});
    if (load.error) return Fail(load.error->Wrap("docker load").message() + "\n" + load.output);
    if (const std::string shown = TrimSpace(load.output); !shown.empty()) PrintLine(stdout, "  ", shown);

    if (!ImagePresent(execer)) return Fail("after load, image " + MinioImage() + " still missing — check archive tags");
    return {};
}

std::string DepsURLFromEnv(const std::string& dir) {
    std::string location = EnvGet(EnvPath(dir), "DEPS_URL");
    return location.empty() ? DefaultDepsURL() : location;
}

}  // namespace kel::platform
