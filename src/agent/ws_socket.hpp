#pragma once

// The WebSocket connection under WsTransport, for the transport's own units only. Its
// read and write are compiled once per stream kind, each in a unit of its own
// (ws_socket_plain.cpp, ws_socket_tls.cpp), so the heavy WebSocket templates build in
// parallel and not again where the connection is dialled or driven.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/rate_policy.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kel::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using IoHandler = std::function<void(beast::error_code, std::size_t)>;

// Counts the bytes the connection receives, so the keep-alive check takes a long message
// still arriving for life, not silence. No rate limit. Event-loop thread only.
class ReceivedBytes {
public:
    std::uint64_t total() const { return total_; }

private:
    friend class beast::rate_policy_access;
    static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
    std::size_t available_read_bytes() const noexcept { return kAll; }
    std::size_t available_write_bytes() const noexcept { return kAll; }
    void transfer_read_bytes(std::size_t bytes) noexcept { total_ += bytes; }
    void transfer_write_bytes(std::size_t) const noexcept {}
    void on_timer() const noexcept {}

    std::uint64_t total_ = 0;
};

using TcpStream = beast::basic_stream<tcp, asio::any_io_executor, ReceivedBytes>;

// Big enough for any file the application exports, small enough that a runaway
// message cannot take all memory.
inline constexpr std::uint64_t kMaxMessageBytes = 256ull << 20;

// The connection whatever its kind (plain or TLS), driven from the event-loop thread only.
class AnyWebSocket {
public:
    virtual ~AnyWebSocket() = default;
    // One whole message into `message`, which is sized once from the frame header when
    // the message comes in one frame (no growing copies of a large message).
    virtual void AsyncRead(std::string& message, IoHandler done) = 0;
    virtual void AsyncWrite(const std::string& payload, IoHandler done) = 0;
    virtual void AsyncPing(IoHandler done) = 0;
    // Every byte received so far, control frames and partial messages included.
    virtual std::uint64_t BytesReceived() = 0;
    virtual void CloseTransport() = 0;
};

template <class Stream>
class WebSocketOf final : public AnyWebSocket {
public:
    template <class... Args>
    explicit WebSocketOf(std::unique_ptr<asio::ssl::context> tls, Args&&... args)
        : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

    websocket::stream<Stream>& ws() { return ws_; }

    // Defined in ws_socket_ops.hpp, instantiated once per stream kind.
    void AsyncRead(std::string& message, IoHandler done) override;
    void AsyncWrite(const std::string& payload, IoHandler done) override;
    void AsyncPing(IoHandler done) override;
    std::uint64_t BytesReceived() override;
    void CloseTransport() override;

private:
    std::unique_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
    websocket::stream<Stream> ws_;
};

using PlainWebSocket = WebSocketOf<TcpStream>;
using TlsWebSocket = WebSocketOf<beast::ssl_stream<TcpStream>>;

extern template class WebSocketOf<TcpStream>;
extern template class WebSocketOf<beast::ssl_stream<TcpStream>>;

}  // namespace kel::agent
