#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sortbay::test {

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE, so a client that hangs up just ends the loop.
void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the client went away
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string head(int status, const std::string& extra) {
    // Every status other than 200 gets the reason "Error". `extra` must end in its own CRLF, since
    // the trailing CRLF here is the blank line that ends the head.
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nConnection: close\r\n" + extra + "\r\n";
}

}  // namespace

HttpServer::HttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero-initialised address leaves port 0, so the kernel chooses a free port, which
    // getsockname then reads back into the same address.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 64) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    {
        // stopping_ is set under the mutex so that a Silent worker cannot test the predicate and
        // then miss the notify before it starts waiting.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Shutting the listener down wakes the acceptor's poll at once. The acceptor is joined before
    // the workers because it is the only thread that appends to workers_.
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    close(listener_);
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpServer::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 100 ms timeout bounds how long the loop takes to notice stopping_.
        if (poll(&ready, 1, 100) <= 0) {
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the head, or until at least 64 KiB has arrived; any
    // request body is left unread.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd ready{fd, POLLIN, 0};
        // A client that stays idle for 5 seconds, or goes away, is dropped with no reply and no
        // log entry.
        if (poll(&ready, 1, 5000) <= 0) {
            close(fd);
            return;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            close(fd);
            return;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // The path is the text between the first two spaces of the request line: "GET /a?b HTTP/1.1"
    // gives "/a?b", query included, so set must use the same form.
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply{.status = 404, .body = "Not Found"};
    {
        std::lock_guard lock(mutex_);
        // Every served path is logged before the reply is chosen, unknown ones included.
        requests_.push_back(path);
        if (auto found = replies_.find(path); found != replies_.end()) {
            reply = found->second;
        }
    }
    switch (reply.kind) {
    case Reply::Kind::Normal:
        send_all(fd, head(reply.status, "Content-Length: " + std::to_string(reply.body.size()) + "\r\n") + reply.body);
        break;
    case Reply::Kind::Truncated:
        // Announces twice the body's size, so a client expecting 10 bytes gets 5 and then the
        // close.
        send_all(fd, head(reply.status, "Content-Length: " + std::to_string(2 * reply.body.size()) + "\r\n") +
                         reply.body);
        break;
    case Reply::Kind::Endless: {
        send_all(fd, head(reply.status, ""));
        // No Content-Length is sent; with Connection: close, the end of the stream is the end of
        // the body.
        const std::string zeros(1 << 16, '\0');
        // Counts in 65536-byte chunks, so a request for 100000 bytes goes out as two chunks
        // (131072 bytes) when each send takes a full chunk. The loop also ends when the server
        // stops or the client hangs up.
        for (std::uint64_t sent = 0; sent < reply.endless_bytes && !stopping_; sent += zeros.size()) {
            const ssize_t n = send(fd, zeros.data(), zeros.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
        }
        break;
    }
    case Reply::Kind::Silent: {
        std::unique_lock lock(mutex_);
        // Holds the connection with no answer. wait releases the mutex, so set and the other
        // workers keep running until the destructor notifies.
        stopped_.wait(lock, [this] { return stopping_.load(); });
        break;
    }
    }
    close(fd);
}

}  // namespace sortbay::test
