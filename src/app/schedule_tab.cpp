#include "app/app.hpp"

namespace sortbay {

void schedule_tab(App&) {}

}  // namespace sortbay
