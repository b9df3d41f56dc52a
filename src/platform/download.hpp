#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "base/http_client.hpp"

namespace kel::platform {

// GETs `url` within `timeout` and hands each piece of a 200 response's body to `sink`.
// Failures read "download <url>: HTTP <status>" or "download <url>: <cause>".
Status Download(const std::string& url, std::chrono::seconds timeout, const http::BodyHandler& sink,
                const http::Client& client = http::RealClient());

}  // namespace kel::platform
