#pragma once

// WebSocketOf's members, included only by the two units that instantiate them.
#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "agent/ws_socket.hpp"

namespace kel::agent {

template <class Stream>
void WebSocketOf<Stream>::asyncRead(beast::flat_buffer& buffer, IoHandler done) {
    ws_.async_read(buffer, std::move(done));
}

template <class Stream>
void WebSocketOf<Stream>::asyncWrite(const std::string& payload, IoHandler done) {
    ws_.text(true);
    ws_.async_write(asio::buffer(payload), std::move(done));
}

template <class Stream>
void WebSocketOf<Stream>::closeTransport() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
}

}  // namespace kel::agent
