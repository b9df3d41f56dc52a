#include "agent/ws_dial.hpp"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "agent/tls_library.hpp"

namespace kel::agent {

namespace http = beast::http;

namespace {

template <class Stream>
void Configure(websocket::stream<Stream>& ws) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(http::field::user_agent); }));
    ws.read_message_max(kMaxMessageBytes);
    ws.auto_fragment(false);
}

bool IsIPAddress(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The one deadline of a whole dial. The dial's steps block (they compile to a fraction of
// their asynchronous forms); when the time is up, the socket being dialled is shut down
// from this watch's thread, which wakes the step waiting on it (connect, TLS or the
// handshake) with an error.
class DialDeadline {
public:
    explicit DialDeadline(std::chrono::milliseconds timeout) : thread_([this, timeout] { Watch(timeout); }) {}
    ~DialDeadline() {
        {
            std::lock_guard lock(mu_);
            finished_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    DialDeadline(const DialDeadline&) = delete;
    DialDeadline& operator=(const DialDeadline&) = delete;

    // The socket to shut down when time runs out; -1 for none. Set back to -1 before the
    // socket is closed, so a descriptor number used again elsewhere is never touched.
    void Track(int fd) {
        std::lock_guard lock(mu_);
        fd_ = fd;
        if (timedOut_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    bool TimedOut() const {
        std::lock_guard lock(mu_);
        return timedOut_;
    }

private:
    void Watch(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mu_);
        if (changed_.wait_for(lock, timeout, [&] { return finished_; })) return;
        timedOut_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }

    mutable std::mutex mu_;
    std::condition_variable changed_;
    bool finished_ = false;
    bool timedOut_ = false;
    int fd_ = -1;
    std::thread thread_;
};

Result<std::unique_ptr<AnyWebSocket>> DialWithin(asio::io_context& io, const WsEndpoint& endpoint,
                                                 const std::optional<ProxyEndpoint>& proxy, DialDeadline& deadline) {
    beast::error_code ec;
    // Evaluated before any socket of this dial is closed.
    const auto fail = [&](std::string what) -> Result<std::unique_ptr<AnyWebSocket>> {
        deadline.Track(-1);
        return Fail(deadline.TimedOut() ? "i/o timeout" : std::move(what));
    };

    tcp::resolver resolver(io);
    const std::string& host = proxy ? proxy->host : endpoint.host;
    const std::string& port = proxy ? proxy->port : endpoint.port;
    const auto addresses = resolver.resolve(host, port, ec);
    if (ec) return fail("lookup " + host + ": " + ec.message());

    // Each address in turn; the error is the last one's.
    tcp::socket socket(io);
    ec = asio::error::host_not_found;
    for (const auto& address : addresses) {
        deadline.Track(-1);
        beast::error_code ignored;
        socket.close(ignored);
        if (socket.open(address.endpoint().protocol(), ec)) continue;
        ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // no shell the agent starts inherits it
        deadline.Track(socket.native_handle());
        if (!socket.connect(address.endpoint(), ec)) break;
    }
    if (ec) return fail("dial tcp " + host + ":" + port + ": " + ec.message());
    TcpStream stream(std::move(socket));

    if (proxy) {
        const std::string authority = endpoint.host.find(':') != std::string::npos
                                          ? "[" + endpoint.host + "]:" + endpoint.port
                                          : endpoint.host + ":" + endpoint.port;
        http::request<http::empty_body> connect{http::verb::connect, authority, 11};
        connect.set(http::field::host, authority);
        if (!proxy->authorization.empty()) connect.set(http::field::proxy_authorization, proxy->authorization);
        http::write(stream, connect, ec);
        if (ec) return fail("proxy " + proxy->text + ": " + ec.message());
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // a reply to CONNECT has no body; the tunnel follows
        http::read_header(stream, buffer, parser, ec);
        if (ec) return fail("proxy " + proxy->text + ": " + ec.message());
        if (parser.get().result_int() != 200) {
            return fail("proxy " + proxy->text + " refused the tunnel: HTTP " +
                        std::to_string(parser.get().result_int()) + " " + std::string(parser.get().reason()));
        }
    }

    std::unique_ptr<AnyWebSocket> connected;
    if (!endpoint.Secure()) {
        auto ws = std::make_unique<PlainWebSocket>(nullptr, std::move(stream));
        Configure(ws->ws());
        ws->ws().handshake(endpoint.hostHeader, endpoint.target, ec);
        if (ec) return fail(ec.message());
        connected = std::move(ws);
    } else {
        if (const std::string missing = LoadTlsLibrary(); !missing.empty()) return fail("tls: " + missing);
        auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        tls->set_default_verify_paths();  // the system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR honoured)
        tls->set_verify_mode(asio::ssl::verify_peer);
        asio::ssl::context& context = *tls;
        auto ws = std::make_unique<TlsWebSocket>(std::move(tls), std::move(stream), context);
        auto& ssl = ws->ws().next_layer();
        if (!IsIPAddress(endpoint.host)) SSL_set_tlsext_host_name(ssl.native_handle(), endpoint.host.c_str());
        ssl.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
        ssl.handshake(asio::ssl::stream_base::client, ec);
        if (ec) return fail("tls: " + ec.message());
        Configure(ws->ws());
        ws->ws().handshake(endpoint.hostHeader, endpoint.target, ec);
        if (ec) return fail(ec.message());
        connected = std::move(ws);
    }
    // A deadline that passed just as the handshake completed still counts: the socket
    // may have been shut down under it.
    deadline.Track(-1);
    if (deadline.TimedOut()) return fail("i/o timeout");
    return connected;
}

}  // namespace

Result<std::unique_ptr<AnyWebSocket>> DialWebSocket(asio::io_context& io, const WsEndpoint& endpoint,
                                                    const std::optional<ProxyEndpoint>& proxy,
                                                    std::chrono::milliseconds timeout) {
    DialDeadline deadline(timeout);
    return DialWithin(io, endpoint, proxy, deadline);
}

}  // namespace kel::agent
