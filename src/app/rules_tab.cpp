#include "app/app.hpp"

namespace sortbay {

void rules_tab(App&) {}

}  // namespace sortbay
