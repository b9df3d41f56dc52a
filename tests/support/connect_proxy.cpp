/*
 * Runs an HTTP CONNECT proxy on a loopback port for tests: one thread accepts clients and starts a
 * worker thread per connection. Each worker reads the request head and records its first line. It
 * answers 405 to anything but CONNECT and 407 to every request when refuseAll is set. Otherwise it
 * connects to the target's port on loopback and relays bytes both ways. The destructor sets
 * stopping_ and shuts the listener down so accept returns, then joins every thread.
 */
#include "support/connect_proxy.hpp"
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "base/files.hpp"

namespace kel::test {

ConnectProxy::ConnectProxy(bool refuseAll) : refuseAll_(refuseAll) {
    const LoopbackListener listener = ListenOnLoopback(64);
    listenFd_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    for (std::thread& worker : workers_) worker.join();
}

std::vector<std::string> ConnectProxy::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void ConnectProxy::AcceptLoop() {
    while (!stopping_) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // Failed accepts, including those after shutdown, are retried until stopping_ is set.
        if (client < 0) continue;
        std::lock_guard lock(mu_);
        // workers_ is guarded by mu_, but the destructor joins it without the lock once the
        // acceptor has ended.
        workers_.emplace_back([this, client] { Tunnel(client); });
    }
}

void ConnectProxy::Tunnel(int clientFd) {
    UniqueFd client(clientFd);
    std::string head;
    char byte;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(clientFd, &byte, 1) == 1) head.push_back(byte);
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard lock(mu_);
        requests_.push_back(line);
    }
    const auto space = line.find(' ');
    const auto target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    if (!line.starts_with("CONNECT ")) {
        WriteAll(clientFd, "HTTP/1.1 405 Method Not Allowed\r\n\r\n");
        return;
    }
    if (refuseAll_) {
        WriteAll(clientFd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
        return;
    }
    // Only the port after the last colon is used; the host is ignored and the tunnel always goes
    // to 127.0.0.1.
    const int port = std::stoi(target.substr(target.rfind(':') + 1));
    UniqueFd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(upstream.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        WriteAll(clientFd, "HTTP/1.1 502 Bad Gateway\r\n\r\n");
        return;
    }
    WriteAll(clientFd, "HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd fds[2] = {{clientFd, POLLIN, 0}, {upstream.get(), POLLIN, 0}};
    char buffer[16384];
    while (!stopping_) {
        // The 200 ms timeout lets the relay notice stopping_ between reads.
        if (::poll(fds, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // Either side closing, a read error or a failed write ends the tunnel; UniqueFd closes
            // both sockets.
            if (got <= 0 || WriteAll(fds[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(got))) != 0)
                return;
        }
    }
}

}  // namespace kel::test
