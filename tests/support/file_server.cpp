/*
 * Runs a loopback HTTP/1.1 server on background threads. An acceptor thread starts one worker per
 * connection; the worker reads the request head, records its path, looks up the route, writes one
 * response and closes its sending side. Routes and the request log share one mutex, so tests may
 * add routes while the server runs. Requests in proxy form are reduced to their path. The
 * destructor stops the acceptor first and then joins every worker.
 */
#include "support/file_server.hpp"
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/files.hpp"

namespace kel::test {

namespace {

std::string Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

std::string UrlPath(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const auto slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

FileServer::FileServer() {
    const LoopbackListener listener = ListenOnLoopback(64);
    listenFd_ = listener.fd;
    port_ = listener.port;
    // Started last, after listenFd_ and port_ are set, because the loop reads listenFd_.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FileServer::~FileServer() {
    // Setting stopping_ before the shutdown means the failed accept4 that the shutdown causes ends
    // the loop instead of being retried.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    // Workers are joined only after the acceptor has ended, so no worker can be added while the
    // vector is walked.
    for (std::thread& worker : workers_) worker.join();
}

void FileServer::Serve(const std::string& path, FileRoute route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void FileServer::Redirect(const std::string& path, const std::string& location, int status) {
    FileRoute route;
    route.status = status;
    route.headers["Location"] = location;
    Serve(path, std::move(route));
}

std::vector<std::string> FileServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FileServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { Handle(fd); });
    }
}

void FileServer::Handle(int fd) {
    UniqueFd connection(fd);
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, and any request body is ignored. A client
    // that closes first gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const auto firstSpace = request.find(' ');
    const auto secondSpace = request.find(' ', firstSpace + 1);
    const std::string path = UrlPath(request.substr(firstSpace + 1, secondSpace - firstSpace - 1));

    FileRoute route;
    {
        std::lock_guard lock(mutex_);
        // Every request is logged in arrival order, whether its path is routed or not.
        requests_.push_back(path);
        const auto found = routes_.find(path);
        if (found == routes_.end()) {
            route.status = 404;
            route.body = "404 page not found\n";
        } else {
            // The route is copied under the lock, so a Serve call for the same path meanwhile does
            // not change this response.
            route = found->second;
        }
    }
    long long size = static_cast<long long>(route.body.size());
    UniqueFd file;
    // For a body file, the size comes from fstat and replaces the length of body.
    if (!route.bodyFile.empty()) {
        file.reset(::open(route.bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        ::fstat(file.get(), &info);
        size = info.st_size;
    }
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + Reason(route.status) + "\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    // Without Content-Length, the client learns where the body ends only from the connection
    // closing.
    if (route.contentLength) head += "Content-Length: " + std::to_string(size) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // If the head cannot be written, the connection is dropped without a body.
    if (WriteAll(fd, head) != 0) return;
    if (file) {
        off_t offset = 0;
        // sendfile advances offset itself; the loop repeats until the whole file is sent or a call
        // sends nothing or fails.
        while (offset<size&& ::sendfile(fd, file.get(), &offset, static_cast<std::size_t>(size - offset))> 0) {
        }
    } else {
        WriteAll(fd, route.body);
    }
    ::shutdown(fd, SHUT_WR);
}

// Points only http_proxy at the server and removes every other proxy variable in both spellings.
// The child's plain-HTTP requests for KEL_FILE_SERVER_URL therefore reach this server, and no
// inherited setting sends them elsewhere or bypasses the proxy.
std::map<std::string, std::optional<std::string>> ProxyEnvironment(const FileServer& server) {
    return {{"KEL_FILE_SERVER_URL", std::string(kTestFileServerURL)},
            {"http_proxy", server.ProxyURL()},
            {"HTTP_PROXY", std::nullopt},
            {"https_proxy", std::nullopt},
            {"HTTPS_PROXY", std::nullopt},
            {"no_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt},
            {"all_proxy", std::nullopt},
            {"ALL_PROXY", std::nullopt}};
}

std::string RunnerPath(const std::string& plugin) { return "/runners/linux/" + plugin; }

}  // namespace kel::test
