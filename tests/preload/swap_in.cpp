// Loaded with LD_PRELOAD into a program under test: puts another thing in place of a file
// between the listing of its folder and whatever the program does next.
//
// SORTBAY_SWAP_IN="KIND:PATH" with KIND one of "folder", "link" or "file". When the program
// closes its first listing of PATH's folder, the file at PATH is renamed to ".PATH.aside"
// beside it and a folder, a symbolic link to that file, or a new file takes its name.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool swapped = false;

bool lists_folder_of(DIR* dir, const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    struct stat listed;
    struct stat wanted;
    return fstat(dirfd(dir), &listed) == 0 && stat(folder.c_str(), &wanted) == 0 && listed.st_dev == wanted.st_dev &&
           listed.st_ino == wanted.st_ino;
}

void swap_in(const std::string& kind, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string aside = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".aside";
    if (rename(path.c_str(), aside.c_str()) != 0) {
        perror("swap_in: rename");
        std::abort();
    }
    int made = -1;
    if (kind == "folder") {
        made = mkdir(path.c_str(), 0700);
    } else if (kind == "link") {
        made = symlink(aside.c_str(), path.c_str());
    } else if (kind == "file") {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made = fd >= 0 && write(fd, "newcomer", 8) == 8 ? close(fd) : -1;
    }
    if (made != 0) {
        perror("swap_in: make");
        std::abort();
    }
}

}  // namespace

extern "C" int closedir(DIR* dir) {
    using Closedir = int (*)(DIR*);
    static const auto real_closedir = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
    const char* request = std::getenv("SORTBAY_SWAP_IN");
    const std::string text = request != nullptr ? request : "";
    const std::size_t colon = text.find(':');
    const bool swap_now = !swapped && colon != std::string::npos && lists_folder_of(dir, text.substr(colon + 1));
    const int closed = real_closedir(dir);
    if (swap_now) {
        swapped = true;
        swap_in(text.substr(0, colon), text.substr(colon + 1));
    }
    return closed;
}
