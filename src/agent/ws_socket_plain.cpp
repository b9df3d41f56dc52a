/*
 * Compiles WebSocketOf's members for the plain TCP stream, matching the header's extern
 * declaration.
 */
#include "agent/ws_socket_ops.hpp"

namespace kel::agent {

template class WebSocketOf<TcpStream>;

}  // namespace kel::agent
