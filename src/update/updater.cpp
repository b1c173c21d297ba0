#include "update/updater.hpp"

namespace sortbay {

std::expected<Updater, std::string> open_updater() {
    return std::unexpected(std::string("This is not an installed copy of Sortbay."));
}

}  // namespace sortbay
