#pragma once
// The program: boot, update, the per-window functions and the subscriptions handed to
// the GUI kit. Defined with the views (the executable's own code).

#include "app/state.h"
#include "kit/application.h"

namespace app {

kit::Program<App, Message> program(Settings settings);
// What the process sets once, before the program starts: the allocator's tuning, and how
// long ending the process waits for the work still on its way (platform/outstanding.h).
void set_up_process();
// Sets up the process, starts the logger and runs the program until it quits (Quit, or closing the main
// window), which ends the process at once (kit::end_process). Returns only the
// failure of the event loop.
core::Result<void> run();

}  // namespace app
