#pragma once
// Structured logging: one logger per module path ("core::config"), all writing to
// standard output through one shared sink. The level filter comes from SPDLOG_LEVEL
// (default info), e.g. SPDLOG_LEVEL=debug or SPDLOG_LEVEL=info,store::db=debug.

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace core::log {

// Sets up the shared sink and reads SPDLOG_LEVEL. Safe to call more than once.
void init();

// The logger of a module path, made on first use.
std::shared_ptr<spdlog::logger> get(std::string_view module);

// The sink every logger writes to; further sinks (a file, a capture) can be added.
std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks();

}  // namespace core::log
