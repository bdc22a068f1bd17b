// Ternik's entry file: logging, configuration, and (with the GUI) the window.

#include "core/log.h"

int main() {
    core::log::init();
    auto log = core::log::get("ternik");
    log->info("starting");
    return 0;
}
