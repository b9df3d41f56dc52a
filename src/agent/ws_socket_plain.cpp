#include "agent/ws_socket_ops.hpp"

namespace kel::agent {

template class WebSocketOf<beast::tcp_stream>;

}  // namespace kel::agent
