#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sortbay {

// A minisign public key: an Ed25519 key and the 8-byte id that signatures name.
struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The text of a minisign public key file ("untrusted comment: ..." then the key line), or
// the key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
std::expected<PublicKey, std::string> read_public_key(const std::filesystem::path& path);

// Checks a file against the text of its minisign signature: the key id, the signature of
// the file (prehashed with BLAKE2b-512, or over the whole file in the legacy form) and the
// signature over the trusted comment. Files over `max_bytes` are refused unread.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, std::string_view signature_text,
                                             const PublicKey& key, std::uint64_t max_bytes);

// The trusted comment of a signature's text, or nothing when the text has none. Genuine only
// once verify_file has accepted the same text.
std::optional<std::string> trusted_comment(std::string_view signature_text);

// The same for a file already open, read from where `fd` stands to its end; `name` names
// it in messages. What is checked is what the caller goes on to read from `fd` once it has
// rewound it, whatever becomes of the file's path meanwhile.
std::expected<void, std::string> verify_open_file(int fd, std::string_view name, std::string_view signature_text,
                                                  const PublicKey& key, std::uint64_t max_bytes);

}  // namespace sortbay
