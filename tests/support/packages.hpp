#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "update/semver.hpp"

namespace sortbay::test {

// One entry of a .tar.gz made for a test, malformed ones included.
struct ArchiveItem {
    enum class Type { File, Folder, Link, HardLink, Fifo, Device };
    std::string path;
    Type type = Type::File;
    std::string content;      // files
    std::string link_target;  // links and hard links
    unsigned mode = 0644;
};

void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveItem>& items);
std::vector<ArchiveItem> read_tar_gz(const std::filesystem::path& in);

// The entries of a package that installs: both programs (a copy of /bin/true), the version
// file, the public key, the desktop entry and the icons.
std::vector<ArchiveItem> minimal_package(const SemVer& version, const std::string& public_key);

// Replaces the content of the entry at `path`, or adds it.
void put_file(std::vector<ArchiveItem>& items, const std::string& path, const std::string& content);

// A throwaway minisign key pair without password, made by the minisign tool.
struct KeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
    std::string public_key_text() const;
};
KeyPair make_key_pair(const std::filesystem::path& folder);

// Writes FILE.minisig with the minisign tool (prehashed), with the file's name as the
// trusted comment, as the release script signs; `legacy` makes the old whole-file form.
void sign_file(const KeyPair& keys, const std::filesystem::path& file, bool legacy = false);

}  // namespace sortbay::test
