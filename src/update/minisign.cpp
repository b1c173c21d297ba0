/*
 * Checks minisign signatures with libsodium: it parses a public key from its text, and checks a
 * file read through a descriptor against the four-line text of its signature. verify_file opens
 * the path and hands the descriptor to verify_open_file, which decodes the signature lines,
 * matches the key id, bounds the file's size with fstat, and then either hashes the file or reads
 * all of it. It accepts the file only when both the file signature and the global signature over
 * the trusted comment verify. parse_public_key and verify_open_file both call sodium_ready first;
 * trusted_comment only extracts text and verifies nothing.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include <sodium.h>

#include "platform/file_io.hpp"
#include "update/installation.hpp"

namespace sortbay {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Longest base64 line decode_base64 will look at; read_public_key allows four such lines (4096
// bytes) for a whole key file.
constexpr std::size_t MAX_LINE = 1024;
// A decoded signature line is a 2-byte algorithm tag, an 8-byte key id and a 64-byte Ed25519
// signature, 74 bytes; a key line is tag, id and 32-byte key, 42 bytes.
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t KEY_BYTES = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

bool sodium_ready() {
    // The static is initialised once, even across threads; sodium_init gives 1 when already
    // initialised and -1 on failure, so only failure counts as not ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strips a trailing '\r' so CRLF text splits like LF text; a final newline adds no empty line, but
// inner blank lines stay, so "a\n\nb" gives "a", "", "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, std::size_t expected) {
    if (text.size() > MAX_LINE) {
        return std::nullopt;
    }
    // One byte of room beyond `expected`, so a payload that decodes a byte too long still fits and
    // is then refused by the length test rather than by the library.
    std::vector<unsigned char> bytes(expected + 1);
    std::size_t length = 0;
    const char* end = nullptr;
    // No ignore set is passed, so whitespace inside the line fails decoding; `end` must reach the
    // text's end, so trailing characters are refused too.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != expected) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Reads the open file to its end in blocks, handing each to `take`; fails past `max_bytes`.
template <typename Take>
std::expected<void, std::string> read_blocks(int fd, std::string_view name, std::uint64_t max_bytes, Take take) {
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t total = 0;
    while (true) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected("Cannot read " + std::string(name) + ": " + std::strerror(errno));
        }
        if (n == 0) {
            return {};
        }
        total += static_cast<std::uint64_t>(n);
        // The running total is tested before `take`, so no byte past `max_bytes`, counted from
        // where the descriptor stood, is ever handed on.
        if (total > max_bytes) {
            return std::unexpected(std::string(name) + " is not a package of a size we accept.");
        }
        take(buffer.data(), static_cast<std::size_t>(n));
    }
}

// BLAKE2b-512 of the open file, read to its end.
std::expected<std::array<unsigned char, crypto_generichash_BYTES_MAX>, std::string> hash_file(
    int fd, std::string_view name) {
    crypto_generichash_state state;
    // A null key makes this an unkeyed BLAKE2b with the 64-byte digest that the prehashed form
    // signs.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // No read limit here: only the st_size test in verify_open_file bounds the file before it is
    // hashed.
    auto read = read_blocks(fd, name, std::numeric_limits<std::uint64_t>::max(),
                            [&](const unsigned char* block, std::size_t size) {
                                crypto_generichash_update(&state, block, size);
                            });
    if (!read) {
        return std::unexpected(read.error());
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// The rest of the open file, for the legacy form that signs the whole content.
std::expected<std::vector<unsigned char>, std::string> read_rest(int fd, std::string_view name,
                                                                 std::uint64_t max_bytes) {
    std::vector<unsigned char> content;
    // The legacy form signs raw bytes, so all of them are held in memory; `max_bytes` still caps
    // them if the file grows after fstat.
    auto read = read_blocks(fd, name, max_bytes, [&](const unsigned char* block, std::size_t size) {
        content.insert(content.end(), block, block + size);
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    return content;
}

}  // namespace

// An optional untrusted comment line is dropped; only the next line is decoded, and any lines
// after it are ignored.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    if (!sodium_ready()) {
        return std::unexpected(std::string("The signature library cannot start."));
    }
    std::vector<std::string_view> lines = split_lines(text);
    if (!lines.empty() && lines.front().starts_with(UNTRUSTED_PREFIX)) {
        lines.erase(lines.begin());
    }
    const auto bytes = lines.empty() ? std::nullopt : decode_base64(lines.front(), KEY_BYTES);
    // Byte 0 and 1 must be the "Ed" tag; bytes 2 to 9 are then the key id and bytes 10 to 41 the
    // key.
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::unexpected(std::string("The public key is not a minisign Ed25519 key."));
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::expected<PublicKey, std::string> read_public_key(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        return std::unexpected(errno_text("Cannot read the public key", path, text.error()));
    }
    // Refuses oversized text before any splitting or decoding takes place.
    if (text->size() > 4 * MAX_LINE) {
        return std::unexpected(std::string("The public key is not a minisign Ed25519 key."));
    }
    return parse_public_key(*text);
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                             const PublicKey& key, std::uint64_t max_bytes) {
    // O_NOFOLLOW makes open fail when the last path component is a symlink; O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::unexpected(errno_text("Cannot open", file, errno));
    }
    auto verified = verify_open_file(fd, file.filename().string(), signature_text, key, max_bytes);
    close(fd);
    return verified;
}

std::expected<void, std::string> verify_open_file(int fd, std::string_view name, std::string_view signature_text,
                                                  const PublicKey& key, std::uint64_t max_bytes) {
    if (!sodium_ready()) {
        return std::unexpected(std::string("The signature library cannot start."));
    }
    const std::string file_name(name);
    const std::string refused = "The signature of " + file_name + " does not match.";
    const std::vector<std::string_view> lines = split_lines(signature_text);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return std::unexpected("The signature of " + file_name + " is not in minisign form.");
    }
    const auto signature = decode_base64(lines[1], SIGNATURE_BYTES);
    const auto global = decode_base64(lines[3], crypto_sign_BYTES);
    // Tag "ED" means the signature covers the BLAKE2b-512 digest, "Ed" the whole content; any
    // other tag is refused.
    if (!signature || !global || (*signature)[0] != 'E' ||
        ((*signature)[1] != 'D' && (*signature)[1] != 'd')) {
        return std::unexpected("The signature of " + file_name + " is not in minisign form.");
    }
    // Tested before any file byte is read, so a wrong key gives its own message and no reading.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), key.key_id.size()) != 0) {
        return std::unexpected(file_name + " is signed by another key.");
    }
    const unsigned char* raw_signature = signature->data() + 10;

    struct stat info;
    // st_size is the whole file's size, not what remains from the descriptor's position, so a file
    // larger than `max_bytes` is refused unread wherever the descriptor stands.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::unexpected(file_name + " is not a package of a size we accept.");
    }
    bool good = false;
    if ((*signature)[1] == 'D') {
        auto digest = hash_file(fd, file_name);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        good = crypto_sign_verify_detached(raw_signature, digest->data(), digest->size(), key.key.data()) == 0;
    } else {
        auto content = read_rest(fd, file_name, max_bytes);
        if (!content) {
            return std::unexpected(content.error());
        }
        good = crypto_sign_verify_detached(raw_signature, content->data(), content->size(), key.key.data()) == 0;
    }
    if (!good) {
        return std::unexpected(refused);
    }
    // The trusted comment is signed together with the file's signature.
    const std::string_view comment = lines[2].substr(TRUSTED_PREFIX.size());
    // The global signature covers the 64 file-signature bytes followed by the comment without its
    // prefix, so a trusted comment cannot be moved onto another file's signature.
    std::vector<unsigned char> signed_comment(raw_signature, raw_signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected(refused);
    }
    return {};
}

// Only the third line is read; the text is not checked against any key here.
std::optional<std::string> trusted_comment(std::string_view signature_text) {
    const std::vector<std::string_view> lines = split_lines(signature_text);
    if (lines.size() < 3 || !lines[2].starts_with(TRUSTED_PREFIX)) {
        return std::nullopt;
    }
    return std::string(lines[2].substr(TRUSTED_PREFIX.size()));
}

}  // namespace sortbay
