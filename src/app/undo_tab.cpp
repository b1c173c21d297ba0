#include "app/app.hpp"

namespace sortbay {

void undo_tab(App&) {}

}  // namespace sortbay
