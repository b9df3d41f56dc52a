#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kel::test {

// A loopback HTTP CONNECT proxy. Every tunnel goes to 127.0.0.1 on the requested port,
// whatever host the request names, so tests can use host names that do not resolve.
// With `refuseAll`, every request is answered 407 (credentials refused).
class ConnectProxy {
public:
    explicit ConnectProxy(bool refuseAll = false);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines received, e.g. "CONNECT app.kel.test:443 HTTP/1.1".
    std::vector<std::string> Requests() const;

private:
    void AcceptLoop();
    void Tunnel(int client);

    const bool refuseAll_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace kel::test
