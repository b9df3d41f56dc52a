#pragma once

#include <string>

#include "support/temp_dir.hpp"
#include "support/ws_server.hpp"

namespace kel::test {

// A throw-away certificate authority and a server certificate it signed for
// localhost, app.kel.test and 127.0.0.1, made with the openssl tool.
struct TestCertificates {
    std::string caFile;  // give this to the client as SSL_CERT_FILE
    TlsFiles server;
};

TestCertificates MakeTestCertificates(const TempDir& dir);

}  // namespace kel::test
