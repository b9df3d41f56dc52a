#include "support/test_certs.hpp"

#include <stdexcept>

#include "base/spawn.hpp"

namespace kel::test {

namespace {
void Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = RunCaptured(argv);
    if (!run || run->exitCode != 0) {
        throw std::runtime_error("openssl failed: " + (run ? run->err : run.error().message()));
    }
}
}  // namespace

TestCertificates MakeTestCertificates(const TempDir& dir) {
    TestCertificates certs{dir / "ca.pem", {dir / "server.pem", dir / "server.key"}};
    WriteTextFile(dir / "san.cnf", "subjectAltName=DNS:localhost,DNS:app.kel.test,IP:127.0.0.1\n");
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir / "ca.key", "-out", certs.caFile, "-days",
             "2", "-subj", "/CN=kel test CA"});
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", certs.server.key, "-out", dir / "server.csr", "-subj",
             "/CN=app.kel.test"});
    Openssl({"x509", "-req", "-in", dir / "server.csr", "-CA", certs.caFile, "-CAkey", dir / "ca.key",
             "-CAcreateserial", "-out", certs.server.certificate, "-days", "2", "-extfile", dir / "san.cnf"});
    return certs;
}

}  // namespace kel::test
