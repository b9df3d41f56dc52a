#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

struct FileRoute {
    int status = 200;
    std::string body;
    std::string bodyFile;  // served instead of `body` when set (large files)
    std::map<std::string, std::string> headers;
    bool contentLength = true;  // false: the body ends when the connection closes
};

// A loopback HTTP server for files. It also answers requests in proxy form
// ("GET http://host/path"), so kel reaches it through `http_proxy` whatever host its
// built-in file server URL names. Unknown paths answer 404.
class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    void Serve(const std::string& path, FileRoute route);
    void Redirect(const std::string& path, const std::string& location, int status = 302);

    int port() const { return port_; }
    std::string ProxyURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Paths requested so far, in order.
    std::vector<std::string> Requests() const;

private:
    void AcceptLoop();
    void Handle(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, FileRoute> routes_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// The file server a kel child is pointed at (KEL_FILE_SERVER_URL), whatever the build
// names; its requests reach `server` through the proxy of ProxyEnvironment.
inline constexpr const char* kTestFileServerURL = "http://files.kel.test";

// The environment for a kel child that sends its file-server requests to `server`.
std::map<std::string, std::optional<std::string>> ProxyEnvironment(const FileServer& server);

// Where the server sees the request for a plugin's runner, e.g. "/runners/linux/shell".
std::string RunnerPath(const std::string& plugin);

}  // namespace kel::test
