// Runner downloads over HTTPS against a real TLS server on loopback (openssl s_server):
// a certificate the client trusts is accepted, one it does not trust is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/run_kel.hpp"
#include "support/runner_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kel::test {
namespace {

// `openssl s_server -WWW` serving the files below `root` until it is destroyed.
class HttpsFileServer {
public:
    // Forks a child that sends its stdout and stderr to `log`, moves into `root` and replaces
    // itself with `openssl s_server`, while the parent polls that log for the announced port;
    // listening on port 0 lets the kernel pick a free one.
    HttpsFileServer(const std::string& root, const TlsFiles& tls, const std::string& log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            // `-WWW` resolves request paths against the current directory, so the chdir is what
            // makes `root` the served tree; exiting 127 leaves `port_` at 0, which the test
            // reports as a failed start.
            if (::chdir(root.c_str()) != 0) ::_exit(127);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", tls.certificate.c_str(),
                     "-key", tls.key.c_str(), "-WWW", nullptr);
            ::_exit(127);
        }
        // It names the port it listens on: "ACCEPT 127.0.0.1:<port>".
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            // Up to 200 polls of 50 ms, about ten seconds in all; if the line never appears,
            // `port_` stays 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::smatch match;
            const std::string text = ReadTextFile(log);
            if (std::regex_search(text, match, std::regex("ACCEPT 127\\.0\\.0\\.1:([0-9]+)")))
                port_ = std::stoi(match[1]);
        }
    }
    // Skips the kill when `pid_` is not positive; waitpid reaps the stopped server so no zombie
    // outlives the fixture.
    ~HttpsFileServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Members are built in declaration order, so the certificates exist before the server starts, and
// the server is destroyed before the temporary directories.
class DownloadOverTls : public RunnerFixture {
protected:
    void SetUp() override {
        RunnerFixture::SetUp();
        std::filesystem::create_directories(files / "runners/linux");
        std::filesystem::copy_file(KEL_TEST_RUNNER, files / "runners/linux/shell");
    }

    // The same install is run twice, with `SSL_CERT_FILE` as the only difference; `http_proxy` is
    // cleared so the request goes straight to the loopback server.
    KelRun Install(bool trustTheServer) const {
        KelOptions o = RunOptions();
        o.env["KEL_FILE_SERVER_URL"] = "https://localhost:" + std::to_string(https.port());
        o.env["http_proxy"] = std::nullopt;
        o.env["SSL_CERT_FILE"] = trustTheServer ? std::optional(certs.caFile) : std::nullopt;
        return RunKel(
            {"install", "shell", "--set", "url=https://app.example/", "--set", "token=t", "--non-interactive"}, o);
    }

    TempDir certDir;
    TempDir files;
    TestCertificates certs = MakeTestCertificates(certDir);
    // The log sits in `certDir`, outside the served `files` tree.
    HttpsFileServer https{files.path(), certs.server, certDir / "server.log"};
};

TEST_F(DownloadOverTls, ATrustedCertificateIsAcceptedAndAnUntrustedOneRefused) {
    // A port of 0 means the constructor never saw the ACCEPT line.
    ASSERT_GT(https.port(), 0) << "openssl s_server did not start";
    const KelRun trusted = Install(true);
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_NE(trusted.out.find("Runner \"shell\" installed successfully."), std::string::npos) << trusted.out;

    const KelRun untrusted = Install(false);
    EXPECT_EQ(untrusted.status, 1);
    const std::string url = "https://localhost:" + std::to_string(https.port()) + "/runners/linux/shell";
    // The message names the full URL of the runner path, followed by the reason, which must
    // mention the certificate.
    EXPECT_TRUE(untrusted.err.starts_with("Error: failed to download runner from " + url + ": ")) << untrusted.err;
    EXPECT_NE(untrusted.err.find("certificate"), std::string::npos) << untrusted.err;
    // Passes when the tmp directory is absent or empty.
    EXPECT_FALSE(std::filesystem::exists(KelDir() + "/tmp") && !std::filesystem::is_empty(KelDir() + "/tmp"))
        << "a refused download leaves no temporary file";
}

}  // namespace
}  // namespace kel::test
