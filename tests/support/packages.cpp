/*
 * Builds and reads the .tar.gz packages used by update tests, and makes minisign keys and
 * signatures through the minisign tool. write_tar_gz turns a list of ArchiveItem into a
 * gzip-compressed archive with libarchive, and read_tar_gz turns an archive back into items. A
 * test can build a package with minimal_package, change entries with put_file, write it, and
 * inspect archives made elsewhere. The key and signature helpers go through run_command and throw
 * when the tool exits non-zero.
 */
#include "support/packages.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

#include "support/system.hpp"

namespace sortbay::test {

namespace {

// Returns an empty string when the file cannot be opened.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

}  // namespace

void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveItem>& items) {
    // The unique_ptr frees the writer on every path, including a throw from check.
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(writer.get());
    // Restricted pax writes plain ustar headers and adds pax extended headers only for entries
    // that need them, such as long paths.
    archive_write_set_format_pax_restricted(writer.get());
    check(archive_write_open_filename(writer.get(), out.c_str()) == ARCHIVE_OK, "cannot write " + out.string());
    for (const ArchiveItem& item : items) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.type) {
        case ArchiveItem::Type::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // Only plain files get a size; every other type keeps size zero, so no data follows
            // its header.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveItem::Type::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ArchiveItem::Type::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.link_target.c_str());
            break;
        // A hard link is a regular-file header with a link target and no size; it points at
        // another entry by path.
        case ArchiveItem::Type::HardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.link_target.c_str());
            break;
        case ArchiveItem::Type::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case ArchiveItem::Type::Device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            // Every Device entry is a character device with this same fixed device number.
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        check(archive_write_header(writer.get(), entry.get()) == ARCHIVE_OK, "cannot add " + item.path);
        // Data is written only for non-empty files, and it must match the size the header
        // announced; a short write throws.
        if (item.type == ArchiveItem::Type::File && !item.content.empty()) {
            check(archive_write_data(writer.get(), item.content.data(), item.content.size()) ==
                      static_cast<la_ssize_t>(item.content.size()),
                  "cannot write " + item.path);
        }
    }
    check(archive_write_close(writer.get()) == ARCHIVE_OK, "cannot finish " + out.string());
}

std::vector<ArchiveItem> read_tar_gz(const std::filesystem::path& in) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Reads in 64 KiB blocks. Only gzip and tar are enabled, so other formats fail to open and
    // throw.
    check(archive_read_open_filename(reader.get(), in.c_str(), 1 << 16) == ARCHIVE_OK, "cannot read " + in.string());
    std::vector<ArchiveItem> items;
    archive_entry* entry = nullptr;
    // Stops at the end of the archive or at the first header that is not ARCHIVE_OK. Either way it
    // returns the entries read so far, without reporting an error.
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        ArchiveItem item{.path = archive_entry_pathname(entry), .mode = archive_entry_perm(entry)};
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            item.type = ArchiveItem::Type::Folder;
        } else if (archive_entry_filetype(entry) == AE_IFLNK) {
            item.type = ArchiveItem::Type::Link;
            item.link_target = archive_entry_symlink(entry);
        } else {
            item.content.resize(static_cast<std::size_t>(archive_entry_size(entry)));
            archive_read_data(reader.get(), item.content.data(), item.content.size());
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<ArchiveItem> minimal_package(const SemVer& version, const std::string& public_key) {
    // Both programs are byte copies of /bin/true, so the installed binaries run and exit with
    // status 0.
    const std::string program = slurp("/bin/true");
    std::vector<ArchiveItem> items{
        {.path = "bin", .type = ArchiveItem::Type::Folder, .mode = 0755},
        {.path = "bin/sortbay", .content = program, .mode = 0755},
        {.path = "bin/sortbay-updater", .content = program, .mode = 0755},
        {.path = "share/sortbay/version", .content = version.text() + "\n"},
        {.path = "share/sortbay/minisign.pub", .content = public_key},
        {.path = "share/applications/sortbay.desktop",
         .content = "[Desktop Entry]\nType=Application\nName=Sortbay\nExec=sortbay\nIcon=sortbay\n"},
    };
    // Each icon's content is just its size text, for example "32x32", so these files are not real
    // images.
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
        items.push_back({.path = std::string("share/icons/hicolor/") + size + "/apps/sortbay.png", .content = size});
    }
    return items;
}

void put_file(std::vector<ArchiveItem>& items, const std::string& path, const std::string& content) {
    for (ArchiveItem& item : items) {
        // Also matches an entry written with a "./" prefix. Only the first match is changed, and
        // an added entry is a plain 0644 file.
        if (item.path == path || item.path == "./" + path) {
            item.content = content;
            return;
        }
    }
    items.push_back({.path = path, .content = content});
}

std::string KeyPair::public_key_text() const { return slurp(public_key); }

KeyPair make_key_pair(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    KeyPair keys{folder / "test.pub", folder / "test.key"};
    // -W makes the key without a password and -f overwrites existing keys. The file names are
    // fixed, so a second pair made in the same folder replaces the first.
    const CommandResult made = run_command({"minisign", "-G", "-W", "-f", "-p", keys.public_key.string(), "-s",
                                            keys.secret_key.string()});
    check(made.exit_code == 0, "minisign -G failed");
    return keys;
}

void sign_file(const KeyPair& keys, const std::filesystem::path& file, bool legacy) {
    // -t sets the trusted comment to the file's bare name, not its full path.
    std::vector<std::string> args{"minisign", "-S", "-s", keys.secret_key.string(), "-m", file.string(),
                                  "-t", file.filename().string()};
    if (legacy) {
        args.push_back("-l");
    }
    check(run_command(args).exit_code == 0, "minisign -S failed for " + file.string());
}

}  // namespace sortbay::test
