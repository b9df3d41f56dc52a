/*
 * Compiles WebSocketOf's members for the TLS stream, with Beast's SSL support included.
 */
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "agent/ws_socket_ops.hpp"

namespace kel::agent {

template class WebSocketOf<beast::ssl_stream<TcpStream>>;

}  // namespace kel::agent
