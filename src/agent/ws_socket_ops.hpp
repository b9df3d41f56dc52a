#pragma once

// WebSocketOf's members, included only by the two units that instantiate them.
#include <memory>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/ws_socket.hpp"

namespace kel::agent {

template <class Stream>
void WebSocketOf<Stream>::AsyncRead(std::string& message, IoHandler done) {
    // The buffer view must outlive the read; the string itself is the caller's.
    auto buffer = std::make_shared<decltype(asio::dynamic_buffer(message))>(asio::dynamic_buffer(message));
    ws_.async_read(*buffer, [buffer, done = std::move(done)](beast::error_code ec, std::size_t n) { done(ec, n); });
}

template <class Stream>
void WebSocketOf<Stream>::AsyncWrite(const std::string& payload, IoHandler done) {
    ws_.text(true);
    ws_.async_write(asio::buffer(payload), std::move(done));
}

template <class Stream>
void WebSocketOf<Stream>::AsyncPing(IoHandler done) {
    ws_.async_ping({}, [done = std::move(done)](beast::error_code ec) { done(ec, 0); });
}

template <class Stream>
std::uint64_t WebSocketOf<Stream>::BytesReceived() {
    return beast::get_lowest_layer(ws_).rate_policy().total();
}

template <class Stream>
void WebSocketOf<Stream>::CloseTransport() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
}

}  // namespace kel::agent
