// Loads the last run from the data folder, as a window does when it starts, and undoes it
// whole, or with an index as its argument restores that one entry; prints the status line
// it leaves.
#include <cstdio>
#include <cstdlib>

#include "sortbay.hpp"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: undo_once [ENTRY]\n");
        return 2;
    }
    sortbay::App app;
    sortbay::load_last_run(app);
    if (argc == 2) {
        sortbay::restore_one(app, std::strtoull(argv[1], nullptr, 10));
    } else {
        sortbay::undo_last_run(app);
    }
    std::printf("%s", app.status ? app.status->text.c_str() : "");
    return 0;
}
