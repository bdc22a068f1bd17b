#include "core/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string>

namespace core::log {

namespace {

std::once_flag g_init;
std::shared_ptr<spdlog::sinks::dist_sink_mt> g_sink;
std::mutex g_make;

void init_once() {
    g_sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
    g_sink->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    spdlog::set_level(spdlog::level::info);
    spdlog::cfg::load_env_levels();
}

}  // namespace

void init() { std::call_once(g_init, init_once); }

std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks() {
    init();
    return g_sink;
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
    init();
    std::string name(module);
    std::lock_guard lock(g_make);
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, g_sink);
    // Applies the SPDLOG_LEVEL levels and registers the logger (automatic registration
    // is on), so it must not be registered a second time.
    spdlog::initialize_logger(logger);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
    return logger;
}

}  // namespace core::log
