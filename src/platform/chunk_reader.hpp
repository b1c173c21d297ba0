#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

namespace sortbay {

// A regular file read piece by piece, for readers that never hold all of it at once.
class ChunkReader {
public:
    // Fails as read_file does: EISDIR for a folder, EINVAL for anything else that is not a
    // regular file, EFBIG for a file longer than `max_bytes`; otherwise the errno of the open.
    static std::expected<ChunkReader, int> open(const std::filesystem::path& path, std::uint64_t max_bytes);

    ChunkReader(ChunkReader&& other) noexcept;
    ChunkReader& operator=(ChunkReader&& other) noexcept;
    ~ChunkReader();

    // The next piece, empty at the end of the file. A file that grows beyond `max_bytes`
    // while it is read fails with EFBIG.
    std::expected<std::string_view, int> next();

private:
    ChunkReader(int fd, std::uint64_t max_bytes);

    static constexpr std::size_t CHUNK_BYTES = 64 * 1024;
    int fd_ = -1;
    std::uint64_t max_bytes_ = 0;
    std::uint64_t read_ = 0;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace sortbay
