/*
 * Runs HTTP GETs through libcurl. LoadCurlLibrary opens libcurl and binds its functions on first
 * use, then caches the outcome for the process. CurlClient::Get sets up one easy handle and points
 * both callbacks at a Transfer on its stack. OnHeaderLine rebuilds the header map for each
 * response, and the first body chunk calls Deliver, which reads the status and length and runs the
 * response handler once. When a handler returns an error, it is kept in stoppedBy and the callback
 * returns 0 so libcurl aborts; Get then reports that error ahead of libcurl's own code.
 */
#include "base/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/dynamic_library.hpp"
#include "base/strings.hpp"

namespace kel::http {

namespace {

// libcurl and the libraries it needs take several milliseconds to load, which every
// command would pay at start-up; it is loaded only when a request is made.
struct CurlLibrary {
    // Pointers bound from the loaded library. They stay null unless binding succeeds, so they are
    // usable only while loadError is empty.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    // Empty on success; otherwise the text that every Get fails with.
    std::string loadError;
};

// The static local is initialised once, under the language's thread-safe rules, so the library is
// opened and global_init run at most once per process; a failure is cached as well and never
// retried.
const CurlLibrary& LoadCurlLibrary() {
    static const CurlLibrary library = [] {
        CurlLibrary loaded;
        loaded.loadError = LoadLibrary("libcurl.so.4", "HTTP", [&](void* handle) {
            return BindSymbol(handle, "curl_global_init", loaded.global_init) &&
                   BindSymbol(handle, "curl_easy_init", loaded.easy_init) &&
                   BindSymbol(handle, "curl_easy_setopt", loaded.easy_setopt) &&
                   BindSymbol(handle, "curl_easy_perform", loaded.easy_perform) &&
                   BindSymbol(handle, "curl_easy_getinfo", loaded.easy_getinfo) &&
                   BindSymbol(handle, "curl_easy_cleanup", loaded.easy_cleanup) &&
                   BindSymbol(handle, "curl_easy_strerror", loaded.easy_strerror);
        });
        // global_init is called only when every symbol was bound, since its pointer may be null
        // otherwise.
        if (loaded.loadError.empty() && loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            loaded.loadError = "cannot initialise the HTTP library";
        }
        return loaded;
    }();
    return library;
}

// Per-request state shared by the header and body callbacks through libcurl's user pointer; it
// lives on Get's stack for the length of easy_perform.
struct Transfer {
    const ResponseHandler* onResponse;
    const BodyHandler* onBody;
    CURL* curl;
    Response response;
    bool delivered = false;  // onResponse has been called for the final response
    // The handler error that stopped the transfer; Get returns it in place of libcurl's code.
    std::optional<Error> stoppedBy;
};

// Returns true at once if already delivered. Otherwise it reads status and announced length from
// the handle, after the final response's headers have arrived, and calls the response handler; a
// rejection sets stoppedBy and returns false.
bool Deliver(Transfer& transfer) {
    if (transfer.delivered) return true;
    transfer.delivered = true;
    const CurlLibrary& curl = LoadCurlLibrary();
    curl.easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // libcurl reports -1 when no length was announced; contentLength then keeps its default of -1.
    curl_off_t length = -1;
    if (curl.easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        transfer.response.contentLength = length;
    }
    if (auto accepted = (*transfer.onResponse)(transfer.response); !accepted) {
        transfer.stoppedBy = accepted.error();
        return false;
    }
    return true;
}

// libcurl passes one header line per call. For a name line, the text before the first colon is
// trimmed and lowered and the text after it is trimmed, so "Content-Type: text/plain" becomes
// content-type -> text/plain. The blank line that ends the headers has no colon and is skipped.
// Returning the full size tells libcurl the line was consumed.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();  // a new response (after a redirect or 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.response.headers[ToLower(TrimSpace(line.substr(0, colon)))] = TrimSpace(line.substr(colon + 1));
    }
    return size * count;
}

// Delivering before the first chunk makes the response handler see status and headers ahead of any
// body. Returning 0, which is fewer bytes than offered, makes libcurl abort the transfer.
size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!Deliver(transfer)) return 0;
    if (auto written = (*transfer.onBody)(std::string_view(data, size * count)); !written) {
        transfer.stoppedBy = written.error();
        return 0;
    }
    return size * count;
}

// Lets unique_ptr free the easy handle through the dynamically bound cleanup function.
struct CurlDeleter {
    void operator()(CURL* curl) const { LoadCurlLibrary().easy_cleanup(curl); }
};

}  // namespace

class CurlClient final : public Client {
public:
    Result<Response> Get(const std::string& url, std::chrono::seconds timeout, const ResponseHandler& onResponse,
                         const BodyHandler& onBody) const override;
};

const Client& RealClient() {
    static const CurlClient client;
    return client;
}

Result<Response> CurlClient::Get(const std::string& url, std::chrono::seconds timeout,
                                 const ResponseHandler& onResponse, const BodyHandler& onBody) const {
    const CurlLibrary& lib = LoadCurlLibrary();
    if (!lib.loadError.empty()) return Fail(lib.loadError);
    // easy_init may return null, which is checked next.
    std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init());
    if (!curl) return Fail("cannot initialise the HTTP client");

    Transfer transfer{&onResponse, &onBody, curl.get(), {}, false, std::nullopt};
    // libcurl writes its detailed message here on failure; zero-filled so an untouched buffer
    // reads as no message.
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    lib.easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Redirects are followed for at most 10 hops, and both the first URL and every redirect target
    // are limited to http and https.
    lib.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The limit covers the whole request, in whole seconds; in libcurl, 0 means no limit.
    lib.easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Stops libcurl from using signals for its timeouts, which multithreaded programs need.
    lib.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(handle, CURLOPT_BUFFERSIZE, 128L * 1024);  // fewer, larger writes for big files
    // The peer's certificate must verify, and with 2 the host name must also match it.
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // A certificate bundle named by SSL_CERT_FILE replaces the system's, as for the agent's
    // own TLS and other OpenSSL-based tools (a private certificate authority, a mirror).
    if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0') {
        lib.easy_setopt(handle, CURLOPT_CAINFO, bundle);
    }
    // errorText must outlive easy_perform; it does, since both belong to this frame.
    lib.easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    lib.easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    lib.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    lib.easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBodyData);
    lib.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = lib.easy_perform(handle);
    // A handler error comes first: once a handler stopped the transfer, libcurl's code is only the
    // resulting write failure.
    if (transfer.stoppedBy) return Fail(*transfer.stoppedBy);
    if (code != CURLE_OK) {
        // libcurl's detailed message may end in a line feed or space, which is trimmed before it
        // is returned.
        std::string text = errorText[0] != '\0' ? errorText : lib.easy_strerror(code);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return Fail(text);
    }
    // An empty body calls no body handler; the response still has to be seen.
    if (!Deliver(transfer)) return Fail(*transfer.stoppedBy);
    return transfer.response;
}

}  // namespace kel::http
