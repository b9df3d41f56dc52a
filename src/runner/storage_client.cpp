#include "runner/storage_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "base/file_server_url.hpp"
#include "base/files.hpp"
#include "base/go_quote.hpp"
#include "base/http_client.hpp"
#include "runner/download_progress.hpp"

namespace kel::runner {

namespace {

std::string DownloadDirectory(const std::string& requested) { return requested.empty() ? TempDirectory() : requested; }

}  // namespace

Status ValidateOS(std::string_view os) {
    if (os == "linux" || os == "darwin" || os == "windows") return {};
    return Fail("unsupported operating system " + GoQuote(os) + ": must be one of linux, darwin, windows");
}

StorageClient StorageClient::NewStorageClient() { return StorageClient(FileServerURL() + "/runners"); }

std::string StorageClient::BuildURL(std::string_view os, std::string_view plugin) const {
    return fmt::format("{}/{}/{}", baseURL_, os, plugin);
}

Result<DownloadedRunner> StorageClient::DownloadToTemp(std::string_view os, std::string_view plugin,
                                                       const std::string& tmpDir) const {
    const std::string url = BuildURL(os, plugin);
    DownloadedRunner result;
    UniqueFd file;
    std::optional<ProgressWriter> progress;
    std::optional<Error> refused;  // why the response was not taken, as opposed to a transport failure

    const auto takeResponse = [&](const http::Response& response) -> Status {
        if (response.status != 200) {
            return Fail(Error::FromHttpStatus(
                fmt::format("failed to download runner from {}: HTTP {}", url, response.status), response.status));
        }
        result.version = response.Header("x-version");
        const std::string dir = DownloadDirectory(tmpDir);
        if (auto made = MakeDirs(dir, 0755); !made) {
            return Fail(made.error().Wrap(fmt::format("failed to create temp directory {}", dir)));
        }
        auto created = CreateTempFile(dir, std::string(plugin) + "-");
        if (!created) return Fail(created.error().Wrap(fmt::format("failed to create temp file in {}", dir)));
        result.path = std::move(created->path);
        file = std::move(created->fd);
        progress.emplace(response.contentLength);
        return {};
    };
    const auto onResponse = [&](const http::Response& response) -> Status {
        auto taken = takeResponse(response);
        if (!taken) refused = taken.error();
        return taken;
    };
    const auto onBody = [&](std::string_view chunk) -> Status {
        if (int err = WriteAll(file.get(), chunk); err != 0) return Fail(Error::FromErrno(err, "write", result.path));
        progress->Add(chunk.size());
        return {};
    };

    auto response = client_->Get(url, kTimeout, onResponse, onBody);
    if (progress) progress->Finish();
    const auto discard = [&] {
        file.reset();
        if (!result.path.empty()) ::unlink(result.path.c_str());
    };
    if (!response) {
        if (refused) return Fail(*refused);
        if (!file) return Fail(response.error().Wrap("failed to download runner from " + url).As(ErrorKind::Network));
        discard();
        return Fail(response.error().Wrap("failed to write runner binary to temp file"));
    }
    if (::fchmod(file.get(), 0755) != 0) {
        const Error error = Error::FromErrno(errno, "chmod", result.path);
        discard();
        return Fail(error.Wrap("failed to set executable permissions on " + result.path));
    }
    file.reset();
    return result;
}

}  // namespace kel::runner
