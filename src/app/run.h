#pragma once
// The program: boot, update, the per-window functions and the subscriptions handed to
// the GUI kit. Defined with the views (the executable's own code).

#include "app/state.h"
#include "kit/application.h"

namespace app {

kit::Program<App, Message> program(Settings settings);
// Starts the logger and runs the program until the main window closes.
core::Result<void> run();

}  // namespace app
