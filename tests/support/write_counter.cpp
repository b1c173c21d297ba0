/*
 * Counts writes to one named file through an inotify descriptor, which the constructor opens and
 * the destructor closes. take drains every queued event without blocking and returns how many of
 * them name that file.
 */
#include "support/write_counter.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace sortbay::test {

WriteCounter::WriteCounter(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    std::filesystem::create_directories(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_CLOSE_WRITE catches writes in place and IN_MOVED_TO catches a new file renamed over the
    // name; if either call fails, the constructor throws with errno's text.
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        throw std::runtime_error("inotify on " + folder.string() + ": " + std::strerror(errno));
    }
}

WriteCounter::~WriteCounter() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int WriteCounter::take() {
    int writes = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an empty queue makes read fail, which ends the drain
        // with the count so far.
        if (got <= 0) {
            return writes;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name_ == event->name) {
                ++writes;
            }
            // Events vary in length: each is the fixed header plus len bytes of name, so the next
            // one starts after both.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace sortbay::test
