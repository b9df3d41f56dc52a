/*
 * Fetches a URL so that a refused status and a transport failure give different error texts. The
 * response callback records a non-200 status and returns failure to the client.
 */
#include "platform/download.hpp"

#include <optional>

#include <fmt/format.h>

namespace kel::platform {

Status Download(const std::string& url, std::chrono::seconds timeout, const http::BodyHandler& sink,
                const http::Client& client) {
    std::optional<Error> refused;  // a status other than 200, as opposed to a transport failure
    const auto onResponse = [&](const http::Response& response) -> Status {
        if (response.status == 200) return {};
        refused = Error(fmt::format("download {}: HTTP {}", url, response.status));
        return Fail(*refused);
    };
    auto response = client.Get(url, timeout, onResponse, sink);
    if (response) return {};
    // A recorded refusal takes precedence over the client's own wrapped error.
    if (refused) return Fail(*refused);
    return Fail(response.error().Wrap("download " + url));
}

}  // namespace kel::platform
