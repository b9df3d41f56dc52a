#include "agent/ws_transport.hpp"

#include <openssl/ssl.h>

#include <utility>  // asio's awaitable needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <future>
#include <thread>

namespace kel::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Big enough for any file the application exports, small enough that a runaway
// message cannot take all memory.
constexpr std::uint64_t kMaxMessageBytes = 256ull << 20;

// The connection whatever its kind (plain or TLS), driven from the event-loop thread only.
class AnyWebSocket {
public:
    virtual ~AnyWebSocket() = default;
    virtual void asyncRead(beast::flat_buffer& buffer, std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void asyncWrite(const std::string& payload, std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void closeTransport() = 0;
};

template <class Stream>
class WebSocketOf : public AnyWebSocket {
public:
    template <class... Args>
    explicit WebSocketOf(std::unique_ptr<asio::ssl::context> tls, Args&&... args)
        : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& ws() { return ws_; }

    void asyncRead(beast::flat_buffer& buffer, std::function<void(beast::error_code, std::size_t)> done) override {
        ws_.async_read(buffer, std::move(done));
    }
    void asyncWrite(const std::string& payload, std::function<void(beast::error_code, std::size_t)> done) override {
        ws_.text(true);
        ws_.async_write(asio::buffer(payload), std::move(done));
    }
    void closeTransport() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

private:
    std::unique_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Stream> ws_;
};

using PlainWebSocket = WebSocketOf<beast::tcp_stream>;
using TlsWebSocket = WebSocketOf<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
void configure(websocket::stream<Stream>& ws) {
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

bool isIPAddress(const std::string& host) {
    beast::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

struct DialOutcome {
    std::unique_ptr<AnyWebSocket> ws;
    std::string error;
};

asio::awaitable<DialOutcome> dial(WsEndpoint endpoint, std::optional<ProxyEndpoint> proxy,
                                  std::shared_ptr<bool> timedOut, std::shared_ptr<beast::tcp_stream*> current) {
    auto executor = co_await asio::this_coro::executor;
    beast::error_code ec;
    const auto fail = [&](std::string what) { return DialOutcome{nullptr, *timedOut ? "i/o timeout" : std::move(what)}; };

    tcp::resolver resolver(executor);
    const std::string& host = proxy ? proxy->host : endpoint.host;
    const std::string& port = proxy ? proxy->port : endpoint.port;
    auto addresses = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("lookup " + host + ": " + ec.message());

    beast::tcp_stream stream(executor);
    *current = &stream;
    co_await stream.async_connect(addresses, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("dial tcp " + host + ":" + port + ": " + ec.message());

    if (proxy) {
        const std::string authority = endpoint.host.find(':') != std::string::npos
                                          ? "[" + endpoint.host + "]:" + endpoint.port
                                          : endpoint.host + ":" + endpoint.port;
        http::request<http::empty_body> connect{http::verb::connect, authority, 11};
        connect.set(http::field::host, authority);
        if (!proxy->authorization.empty()) connect.set(http::field::proxy_authorization, proxy->authorization);
        co_await http::async_write(stream, connect, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("proxy " + proxy->text + ": " + ec.message());
        beast::flat_buffer buffer;
        http::response_parser<http::empty_body> parser;
        parser.skip(true);  // a reply to CONNECT has no body; the tunnel follows
        co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail("proxy " + proxy->text + ": " + ec.message());
        if (parser.get().result_int() != 200) {
            co_return fail("proxy " + proxy->text + " refused the tunnel: HTTP " +
                           std::to_string(parser.get().result_int()) + " " + std::string(parser.get().reason()));
        }
    }

    if (!endpoint.secure()) {
        auto ws = std::make_unique<PlainWebSocket>(nullptr, std::move(stream));
        *current = &beast::get_lowest_layer(ws->ws());
        configure(ws->ws());
        co_await ws->ws().async_handshake(endpoint.hostHeader, endpoint.target,
                                          asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec.message());
        co_return DialOutcome{std::move(ws), ""};
    }

    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    tls->set_default_verify_paths();  // the system's trusted roots (SSL_CERT_FILE / SSL_CERT_DIR honoured)
    tls->set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::context& context = *tls;
    auto ws = std::make_unique<TlsWebSocket>(std::move(tls), std::move(stream), context);
    *current = &beast::get_lowest_layer(ws->ws());
    auto& ssl = ws->ws().next_layer();
    if (!isIPAddress(endpoint.host)) SSL_set_tlsext_host_name(ssl.native_handle(), endpoint.host.c_str());
    ssl.set_verify_callback(asio::ssl::host_name_verification(endpoint.host));
    co_await ssl.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail("tls: " + ec.message());
    configure(ws->ws());
    co_await ws->ws().async_handshake(endpoint.hostHeader, endpoint.target, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    co_return DialOutcome{std::move(ws), ""};
}

struct PendingWrite {
    std::string payload;
    std::optional<std::promise<beast::error_code>> written;  // none for queued frames
};

}  // namespace

struct WsTransport::Impl {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
    std::unique_ptr<AnyWebSocket> ws;

    // Bytes of queued frames not yet written, shared with the senders.
    std::mutex queuedMu;
    std::condition_variable queuedDrained;
    std::size_t queuedBytes = 0;
    bool queueClosed = false;

    // Event-loop thread only:
    std::deque<PendingWrite> writes;
    bool writing = false;
    bool closed = false;
    beast::flat_buffer readBuffer;

    void startNextWrite() {
        if (writing || writes.empty()) return;
        writing = true;
        ws->asyncWrite(writes.front().payload, [this](beast::error_code ec, std::size_t) {
            PendingWrite& done = writes.front();
            if (done.written) {
                done.written->set_value(ec);
            } else {
                release(done.payload.size());
            }
            writes.pop_front();
            writing = false;
            if (ec) closeNow();
            startNextWrite();
        });
    }

    void release(std::size_t bytes) {
        std::lock_guard lock(queuedMu);
        queuedBytes -= bytes;
        queuedDrained.notify_all();
    }

    void closeNow() {
        if (closed) return;
        closed = true;
        {
            std::lock_guard lock(queuedMu);
            queueClosed = true;
            queuedDrained.notify_all();
        }
        if (ws) ws->closeTransport();
    }

    bool onLoopThread() const { return thread.get_id() == std::this_thread::get_id(); }
};

WsTransport::WsTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WsTransport::~WsTransport() {
    CloseTransport();
    impl_->work.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<WsTransport>> WsTransport::Dial(const WsEndpoint& endpoint,
                                                      const std::optional<ProxyEndpoint>& proxy,
                                                      std::chrono::milliseconds timeout) {
    if (endpoint.scheme != "ws" && endpoint.scheme != "wss") return Fail("malformed ws or wss URL");
    auto impl = std::make_unique<Impl>();
    Impl& state = *impl;
    state.thread = std::thread([&state] { state.io.run(); });
    auto transport = std::unique_ptr<WsTransport>(new WsTransport(std::move(impl)));

    // The whole opening handshake has one deadline; when it passes, the socket is closed
    // and whatever step is waiting fails.
    auto timedOut = std::make_shared<bool>(false);
    auto current = std::make_shared<beast::tcp_stream*>(nullptr);
    auto deadline = std::make_shared<asio::steady_timer>(state.io, timeout);
    deadline->async_wait([timedOut, current](beast::error_code ec) {
        if (ec) return;
        *timedOut = true;
        if (*current != nullptr) (*current)->close();
    });

    std::promise<DialOutcome> outcome;
    auto finished = outcome.get_future();
    asio::co_spawn(state.io, dial(endpoint, proxy, timedOut, current),
                   [&outcome, deadline, current](std::exception_ptr error, DialOutcome result) {
                       deadline->cancel();
                       *current = nullptr;
                       if (error) result = DialOutcome{nullptr, "unexpected failure while dialling"};
                       outcome.set_value(std::move(result));
                   });
    DialOutcome dialled = finished.get();
    if (!dialled.ws) return Fail(dialled.error);
    // Nothing runs on the loop now; every later use of `ws` is posted to it after this.
    state.ws = std::move(dialled.ws);
    return transport;
}

Status WsTransport::Send(std::string payload) {
    Impl& state = *impl_;
    if (state.onLoopThread()) return Fail("send from the connection's own thread");
    std::promise<beast::error_code> written;
    auto result = written.get_future();
    asio::post(state.io, [&state, payload = std::move(payload), written = std::move(written)]() mutable {
        if (state.closed) {
            written.set_value(asio::error::not_connected);
            return;
        }
        state.writes.push_back(PendingWrite{std::move(payload), std::move(written)});
        state.startNextWrite();
    });
    const beast::error_code ec = result.get();
    if (ec) return Fail(ec == asio::error::not_connected ? "use of closed network connection" : ec.message());
    return {};
}

void WsTransport::SendQueued(std::string payload) {
    Impl& state = *impl_;
    {
        std::unique_lock lock(state.queuedMu);
        state.queuedDrained.wait(lock, [&] { return state.queueClosed || state.queuedBytes < kMaxQueuedBytes; });
        if (state.queueClosed) return;
        state.queuedBytes += payload.size();
    }
    asio::post(state.io, [&state, payload = std::move(payload)]() mutable {
        if (state.closed) {
            state.release(payload.size());
            return;
        }
        state.writes.push_back(PendingWrite{std::move(payload), std::nullopt});
        state.startNextWrite();
    });
}

Result<std::string> WsTransport::Read() {
    Impl& state = *impl_;
    if (state.onLoopThread()) return Fail("read from the connection's own thread");
    std::promise<Result<std::string>> message;
    auto result = message.get_future();
    asio::post(state.io, [&state, message = std::move(message)]() mutable {
        if (state.closed) {
            message.set_value(Fail("use of closed network connection"));
            return;
        }
        auto shared = std::make_shared<std::promise<Result<std::string>>>(std::move(message));
        state.ws->asyncRead(state.readBuffer, [&state, shared](beast::error_code ec, std::size_t) {
            if (ec) {
                shared->set_value(Fail(ec.message()));
                return;
            }
            shared->set_value(beast::buffers_to_string(state.readBuffer.data()));
            state.readBuffer.consume(state.readBuffer.size());
        });
    });
    return result.get();
}

void WsTransport::CloseTransport() {
    Impl& state = *impl_;
    if (state.onLoopThread()) {
        state.closeNow();
        return;
    }
    std::promise<void> done;
    auto closed = done.get_future();
    asio::post(state.io, [&state, &done] {
        state.closeNow();
        done.set_value();
    });
    closed.wait();
}

}  // namespace kel::agent
