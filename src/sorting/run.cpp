#include "sorting/run.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/trash.hpp"
#include "sorting/helpers.hpp"
#include "sorting/move_file.hpp"
#include "sorting/scan.hpp"
#include "store/run_log_file.hpp"

namespace sortbay {

namespace {

std::string refused_text(int code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return std::string("Recycle Bin refused the file (code 0x") + hex + ")";
}

// Where the file went (nothing: the trash), or why it stayed.
std::expected<std::optional<std::filesystem::path>, std::string> carry_out(const PlanItem& item) {
    const std::filesystem::path source = item.source();
    if (std::optional<std::filesystem::path> destination = item.destination()) {
        return move_to_free_name(source, *destination, item.identity);
    }
    auto trashed = trash_file(source, item.identity);
    if (trashed) {
        return std::nullopt;
    }
    switch (trashed.error().kind) {
        case TrashFailure::Kind::NoTrash:
            return std::unexpected(NO_TRASH_TEXT);
        case TrashFailure::Kind::Replaced:
            return std::unexpected(std::string(REPLACED_TEXT));
        case TrashFailure::Kind::Refused:
            break;
    }
    return std::unexpected(refused_text(trashed.error().code));
}

}  // namespace

void run_tidy(App& app, bool scheduled) {
    auto plan = scan_folder(app);
    if (!plan) {
        app.status = Status{Status::Kind::Error, std::move(plan.error())};
        return;
    }
    if (plan->items.empty()) {
        if (!scheduled) {
            app.status = Status{Status::Kind::Info, "Nothing to do."};
        }
        rescan(app);
        return;
    }

    std::vector<Entry> entries;
    std::vector<std::string> failures;
    for (const PlanItem& item : plan->items) {
        auto done = carry_out(item);
        if (done) {
            entries.push_back(
                Entry{.original = item.source(), .moved_to = std::move(*done), .rule = std::string(item.rule_name())});
        } else {
            failures.push_back(std::string(item.file_name()) + ": " + done.error());
        }
    }

    const std::string done_count = std::to_string(entries.size());
    if (!entries.empty()) {
        RunLog log{.time = unix_now(), .entries = std::move(entries)};
        save_run_log(log);
        app.last_run = std::move(log);
    }

    const std::string prefix = scheduled ? "Scheduled run: " : "";
    if (failures.empty()) {
        app.status = Status{Status::Kind::Info,
                            prefix + "Tidied " + done_count + " file(s). You can undo this on the Undo tab."};
    } else {
        app.status = Status{Status::Kind::Error, prefix + "Tidied " + done_count + " file(s); " +
                                                     std::to_string(failures.size()) + " failed. " + failures.front()};
    }
    rescan(app);
}

}  // namespace sortbay
