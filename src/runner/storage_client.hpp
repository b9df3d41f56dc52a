#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "base/http_client.hpp"

namespace kel::runner {

inline constexpr const char* kCurrentOS = "linux";

// Passes for linux, darwin and windows.
Status ValidateOS(std::string_view os);

struct DownloadedRunner {
    std::string path;     // a temporary file, mode 0755, owned by the caller
    std::string version;  // the server's X-Version, empty when absent
};

// Fetches runner executables from the file server's runners location.
class StorageClient {
public:
    static constexpr std::chrono::seconds kTimeout{300};

    // The runners location of the file server, over the network.
    static StorageClient NewStorageClient();
    explicit StorageClient(std::string baseURL, const http::Client& client = http::RealClient())
        : baseURL_(std::move(baseURL)), client_(&client) {}

    std::string BuildURL(std::string_view os, std::string_view plugin) const;

    // Streams the executable into a new temporary file in `tmpDir` (or TMPDIR, or /tmp)
    // with the progress line on standard error. Nothing is left behind on failure.
    Result<DownloadedRunner> DownloadToTemp(std::string_view os, std::string_view plugin,
                                            const std::string& tmpDir) const;

private:
    std::string baseURL_;
    const http::Client* client_;
};

}  // namespace kel::runner
