#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sortbay::test {

// What the server does for one path.
struct Reply {
    enum class Kind {
        Normal,     // status line, Content-Length, body
        Truncated,  // announces twice the body's length, sends the body and closes
        Endless,    // sends `endless_bytes` of zeros without announcing a length
        Silent,     // accepts the request and never answers until the server stops
    };
    Kind kind = Kind::Normal;
    int status = 200;
    std::string body;
    std::uint64_t endless_bytes = 0;
};

// An HTTP/1.1 server on 127.0.0.1 with a free port, one thread per connection, stopped and
// joined when it goes. Every connection is closed after one reply.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path) const;
    void set(const std::string& path, Reply reply);
    // Paths requested so far, in order.
    std::vector<std::string> requests() const;

private:
    void accept_loop();
    void serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace sortbay::test
