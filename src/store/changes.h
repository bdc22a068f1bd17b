#pragma once
// Mail changes in the store: a label change with its queued row for the server, its
// undo, threads back to the inbox, and server copies written under the changes the
// user made meanwhile. The `Store` methods are declared in store.h and defined in
// changes.cpp, with the log of the changes the server confirmed lately; that log's
// lock stays inside changes.cpp.

#include <memory>

namespace store::changes {

class ConfirmedLog;

// An empty log, one per store (its copies share it).
std::shared_ptr<ConfirmedLog> new_confirmed_log();

}  // namespace store::changes
