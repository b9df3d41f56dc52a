#include "support/ws_server.hpp"

#include <utility>  // asio's awaitable needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>
#include <thread>

namespace kel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

class Peer {
public:
    virtual ~Peer() = default;
    virtual void Read(beast::flat_buffer& buffer, std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void Write(const std::string& payload, bool binary,
                       std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void Close(std::function<void(beast::error_code)> done) = 0;
    virtual tcp::socket& Socket() = 0;
    virtual bool GotBinary() = 0;
};

template <class Stream>
class PeerOf : public Peer {
public:
    PeerOf(websocket::stream<Stream> ws, std::function<void()> onPing) : ws_(std::move(ws)) {
        ws_.control_callback([onPing = std::move(onPing)](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) onPing();
        });
    }
    void Read(beast::flat_buffer& buffer, std::function<void(beast::error_code, std::size_t)> done) override {
        ws_.async_read(buffer, std::move(done));
    }
    void Write(const std::string& payload, bool binary,
               std::function<void(beast::error_code, std::size_t)> done) override {
        ws_.binary(binary);
        ws_.async_write(asio::buffer(payload), std::move(done));
    }
    void Close(std::function<void(beast::error_code)> done) override {
        ws_.async_close(websocket::close_code::normal, std::move(done));
    }
    tcp::socket& Socket() override { return beast::get_lowest_layer(ws_).socket(); }
    bool GotBinary() override { return ws_.got_binary(); }

private:
    websocket::stream<Stream> ws_;
};

}  // namespace

struct WsTestServer::Impl {
    Mode mode;
    asio::io_context io{1};
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::unique_ptr<Peer> peer;
    std::vector<std::unique_ptr<tcp::socket>> silent;
    beast::flat_buffer buffer;
    std::deque<std::pair<std::string, bool>> outgoing;
    bool writing = false;

    mutable std::mutex mu;
    std::condition_variable changed;
    bool connected = false;
    bool disconnected = false;
    std::string target;
    std::vector<std::string> headerNames;
    std::vector<WsMessage> messages;
    std::size_t pings = 0;
    std::function<bool(std::string_view)> consume;
    bool deaf = false;         // event-loop thread only
    bool paused = false;       // event-loop thread only
    bool readStopped = false;  // event-loop thread only: paused with no read pending

    std::function<void()> CountPing() {
        return [this] {
            std::lock_guard lock(mu);
            ++pings;
            changed.notify_all();
        };
    }

    asio::awaitable<void> Serve() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            if (mode == Mode::Silent) {
                silent.push_back(std::make_unique<tcp::socket>(std::move(socket)));
                continue;
            }
            beast::flat_buffer requestBuffer;
            http::request<http::string_body> request;
            if (mode == Mode::Tls) {
                beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
                co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::redirect_error(asio::use_awaitable, ec));
                if (ec) continue;
                co_await http::async_read(stream, requestBuffer, request,
                                          asio::redirect_error(asio::use_awaitable, ec));
                if (ec) continue;
                websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(stream));
                co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) continue;
                peer = std::make_unique<PeerOf<beast::ssl_stream<beast::tcp_stream>>>(std::move(ws), CountPing());
            } else {
                beast::tcp_stream stream(std::move(socket));
                co_await http::async_read(stream, requestBuffer, request,
                                          asio::redirect_error(asio::use_awaitable, ec));
                if (ec) continue;
                websocket::stream<beast::tcp_stream> ws(std::move(stream));
                co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) continue;
                peer = std::make_unique<PeerOf<beast::tcp_stream>>(std::move(ws), CountPing());
            }
            {
                std::lock_guard lock(mu);
                connected = true;
                disconnected = false;
                target = std::string(request.target());
                headerNames.clear();
                for (const auto& field : request) headerNames.emplace_back(field.name_string());
                changed.notify_all();
            }
            ReadNext();
        }
    }

    void ReadNext() {
        peer->Read(buffer, [this](beast::error_code ec, std::size_t) {
            std::lock_guard lock(mu);
            if (deaf) return;
            if (ec) {
                disconnected = true;
                changed.notify_all();
                return;
            }
            const auto data = buffer.cdata();
            if (!consume || !consume(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
                messages.push_back(WsMessage{beast::buffers_to_string(data), peer->GotBinary()});
                changed.notify_all();
            }
            buffer.consume(buffer.size());
            asio::post(io, [this] {
                if (paused) {
                    readStopped = true;
                } else {
                    ReadNext();
                }
            });
        });
    }

    void WriteNext() {
        if (writing || outgoing.empty() || !peer) return;
        writing = true;
        peer->Write(outgoing.front().first, outgoing.front().second, [this](beast::error_code, std::size_t) {
            outgoing.pop_front();
            writing = false;
            WriteNext();
        });
    }
};

WsTestServer::WsTestServer(Mode mode, TlsFiles tls) : impl_(std::make_unique<Impl>()) {
    impl_->mode = mode;
    if (mode == Mode::Tls) {
        impl_->tls.use_certificate_chain_file(tls.certificate);
        impl_->tls.use_private_key_file(tls.key, asio::ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    asio::co_spawn(impl_->io, impl_->Serve(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsTestServer::~WsTestServer() {
    asio::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        if (impl_->peer) impl_->peer->Socket().close(ignored);
        for (auto& socket : impl_->silent) socket->close(ignored);
    });
    impl_->thread.join();  // ends once the closed sockets have failed every pending operation
}

int WsTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string WsTestServer::URL(const std::string& host) const {
    return std::string(impl_->mode == Mode::Tls ? "wss://" : "ws://") + host + ":" + std::to_string(port());
}

bool WsTestServer::WaitForClient(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->connected; });
}

std::string WsTestServer::RequestTarget() const {
    std::lock_guard lock(impl_->mu);
    return impl_->target;
}

std::vector<std::string> WsTestServer::RequestHeaderNames() const {
    std::lock_guard lock(impl_->mu);
    return impl_->headerNames;
}

std::vector<WsMessage> WsTestServer::Messages() const {
    std::lock_guard lock(impl_->mu);
    return impl_->messages;
}

std::size_t WsTestServer::MessageCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->messages.size();
}

std::optional<WsMessage> WsTestServer::WaitFor(const std::function<bool(const std::string&)>& match,
                                               std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(impl_->mu);
    std::optional<WsMessage> found;
    impl_->changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < impl_->messages.size(); ++i) {
            if (match(impl_->messages[i].payload)) {
                found = impl_->messages[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

bool WsTestServer::WaitForDisconnect(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mu);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->disconnected; });
}

void WsTestServer::SendText(const std::string& payload) {
    asio::post(impl_->io, [this, payload] {
        impl_->outgoing.emplace_back(payload, false);
        impl_->WriteNext();
    });
}

void WsTestServer::SendBinary(const std::string& payload) {
    asio::post(impl_->io, [this, payload] {
        impl_->outgoing.emplace_back(payload, true);
        impl_->WriteNext();
    });
}

void WsTestServer::Close() {
    asio::post(impl_->io, [this] {
        if (impl_->peer) impl_->peer->Close([](beast::error_code) {});
    });
}

void WsTestServer::DropMidFrame() {
    asio::post(impl_->io, [this] {
        if (!impl_->peer) return;
        // A text frame header announcing 100 bytes, then only a few of them.
        const unsigned char partial[] = {0x81, 100, 'a', 'b', 'c'};
        beast::error_code ignored;
        auto& socket = impl_->peer->Socket();
        if (impl_->mode == Mode::Plain) asio::write(socket, asio::buffer(partial), ignored);
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    });
}

std::size_t WsTestServer::PingsReceived() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pings;
}

void WsTestServer::GoDeaf() {
    asio::post(impl_->io, [this] {
        if (!impl_->peer) return;
        impl_->deaf = true;
        beast::error_code ignored;
        impl_->peer->Socket().cancel(ignored);
    });
}

void WsTestServer::PauseReading() {
    asio::post(impl_->io, [this] { impl_->paused = true; });
}

void WsTestServer::ResumeReading() {
    asio::post(impl_->io, [this] {
        impl_->paused = false;
        if (std::exchange(impl_->readStopped, false)) impl_->ReadNext();
    });
}

void WsTestServer::SetConsumer(std::function<bool(std::string_view payload)> consume) {
    std::lock_guard lock(impl_->mu);
    impl_->consume = std::move(consume);
}

std::function<bool(const std::string&)> FrameOfType(const std::string& type) {
    const std::string needle = "\"type\":\"" + type + "\"";
    return [needle](const std::string& payload) { return payload.find(needle) != std::string::npos; };
}

}  // namespace kel::test
