#include "main/window.hpp"

int main() {
    return sortbay::open_window();
}
