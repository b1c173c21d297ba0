/*
 * Streams a regular file in 64 KiB pieces through one heap buffer that every piece reuses, so each
 * view next returns is valid only until the following call. open checks the file's kind and size
 * on the open descriptor before a reader exists, and next keeps a running count so that growth
 * past the limit is caught as well. The reader owns its descriptor and closes it when destroyed or
 * assigned over; a moved-from reader holds -1 and closes nothing.
 */
#include "platform/chunk_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sortbay {

ChunkReader::ChunkReader(int fd, std::uint64_t max_bytes)
    : fd_(fd), max_bytes_(max_bytes), buffer_(std::make_unique_for_overwrite<char[]>(CHUNK_BYTES)) {}

ChunkReader::ChunkReader(ChunkReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_bytes_(other.max_bytes_),
      read_(other.read_),
      buffer_(std::move(other.buffer_)) {}

ChunkReader& ChunkReader::operator=(ChunkReader&& other) noexcept {
    // A self-move is skipped, or the descriptor would be closed while still in use.
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        max_bytes_ = other.max_bytes_;
        read_ = other.read_;
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

ChunkReader::~ChunkReader() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::expected<ChunkReader, int> ChunkReader::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    struct stat info;
    int code = 0;
    if (fstat(fd, &info) != 0) {
        code = errno;
    } else if (!S_ISREG(info.st_mode)) {
        code = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    } else if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        code = EFBIG;
    }
    if (code != 0) {
        close(fd);
        return std::unexpected(code);
    }
    return ChunkReader(fd, max_bytes);
}

std::expected<std::string_view, int> ChunkReader::next() {
    for (;;) {
        // A read at the end of the file gives zero bytes, which passes through as the empty view
        // that ends the file.
        const ssize_t got = read(fd_, buffer_.get(), CHUNK_BYTES);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        read_ += static_cast<std::uint64_t>(got);
        if (read_ > max_bytes_) {
            return std::unexpected(EFBIG);
        }
        return std::string_view(buffer_.get(), static_cast<std::size_t>(got));
    }
}

}  // namespace sortbay
