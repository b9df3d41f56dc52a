#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace kel::http {

namespace {

struct Transfer {
    const ResponseHandler* onResponse;
    const BodyHandler* onBody;
    CURL* curl;
    Response response;
    bool delivered = false;  // onResponse has been called for the final response
    std::optional<Error> stoppedBy;
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool deliver(Transfer& transfer) {
    if (transfer.delivered) return true;
    transfer.delivered = true;
    curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        transfer.response.contentLength = length;
    }
    if (auto accepted = (*transfer.onResponse)(transfer.response); !accepted) {
        transfer.stoppedBy = accepted.error();
        return false;
    }
    return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();  // a new response (after a redirect or 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.response.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return size * count;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!deliver(transfer)) return 0;
    if (auto written = (*transfer.onBody)(std::string_view(data, size * count)); !written) {
        transfer.stoppedBy = written.error();
        return 0;
    }
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

Result<Response> Get(const std::string& url, std::chrono::seconds timeout, const ResponseHandler& onResponse,
                     const BodyHandler& onBody) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return Fail("cannot initialise the HTTP client");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Fail("cannot initialise the HTTP client");

    Transfer transfer{&onResponse, &onBody, curl.get(), {}, false, std::nullopt};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, 128L * 1024);  // fewer, larger writes for big files
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    if (transfer.stoppedBy) return Fail(*transfer.stoppedBy);
    if (code != CURLE_OK) {
        std::string text = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return Fail(text);
    }
    // An empty body calls no body handler; the response still has to be seen.
    if (!deliver(transfer)) return Fail(*transfer.stoppedBy);
    return transfer.response;
}

}  // namespace kel::http
