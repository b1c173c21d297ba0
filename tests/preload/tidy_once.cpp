// One manual run on the folder named by the first argument, with text and PDF files going
// to "Documents" and .log and .bak files to the trash; prints the status line it leaves.
#include <cstdio>

#include "sortbay.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tidy_once FOLDER\n");
        return 2;
    }
    sortbay::App app;
    app.folder_text = argv[1];
    app.settings.rules = {
        sortbay::Rule{.name = "Documents", .extensions = "txt, pdf", .action = sortbay::MoveTo{"Documents"}},
        sortbay::Rule{.name = "Junk", .extensions = "log, bak", .action = sortbay::Recycle{}},
    };
    sortbay::run_tidy(app, false);
    std::printf("%s", app.status ? app.status->text.c_str() : "");
    return 0;
}
