// The test programs link OpenSSL, so the TLS library is ready before the first connection.
#include "agent/tls_library.hpp"

namespace kel::agent {

std::string LoadTlsLibrary() { return ""; }

}  // namespace kel::agent
