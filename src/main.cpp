// Ternik's entry file: logging, configuration, and (with the GUI) the window.

#include "core/config.h"
#include "core/log.h"

int main() {
    core::log::init();
    auto log = core::log::get("ternik");

    auto loaded = core::config::AppConfig::load();
    if (!loaded) log->warn("using the default configuration: {}", loaded.error().display());
    const core::config::AppConfig config = loaded ? *loaded : core::config::AppConfig::default_config();

    log->info("data directory {}", config.data_dir.string());
    return 0;
}
