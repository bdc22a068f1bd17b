#pragma once
// The program: boot, update, the per-window functions and the subscriptions handed to
// the GUI kit. Defined with the views (the executable's own code).

#include "app/state.h"
#include "kit/application.h"

namespace app {

kit::Program<App, Message> program(Settings settings);
// Starts the logger and runs the program until it quits (Quit, or closing the main
// window), which ends the process at once (kit::end_process). Returns only the
// failure of the event loop.
core::Result<void> run();

}  // namespace app
