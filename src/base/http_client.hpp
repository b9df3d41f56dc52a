#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

// The one way kel talks HTTP: plain GETs that follow redirects (http and https only),
// take proxies from the environment, verify TLS against the system's roots and give
// up after a time limit for the whole request. Bodies are streamed, never held.
namespace kel::http {

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case; the last value wins
    long long contentLength = -1;                // -1 when the server did not announce one

    std::string Header(const std::string& lowerName) const {
        const auto found = headers.find(lowerName);
        return found == headers.end() ? "" : found->second;
    }
};

// Called once with the final response's status and headers, before any of its body.
// An error stops the transfer and becomes the result of Get.
using ResponseHandler = std::function<Status(const Response&)>;
// Called with each piece of the body. An error stops the transfer and becomes the result.
using BodyHandler = std::function<Status(std::string_view)>;

// The seam for every HTTP request, as Execer is for tools: the real client goes over the
// network; a test may put a scripted one in its place.
class Client {
public:
    virtual ~Client() = default;
    // Runs the GET. Transport failures (no connection, time-out, TLS) come back as errors
    // with the transport's text; any HTTP status is handed to `onResponse`.
    virtual Result<Response> Get(const std::string& url, std::chrono::seconds timeout,
                                 const ResponseHandler& onResponse, const BodyHandler& onBody) const = 0;
};

// The client over libcurl (loaded on first use).
const Client& RealClient();

}  // namespace kel::http
