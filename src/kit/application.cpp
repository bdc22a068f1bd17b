/*
 * Logs both type names of a mismatched message, then stops at the assertion unless NDEBUG is
 * defined, in which case it returns.
 */
#include "kit/application.h"

#include <cassert>

#include "core/log.h"

namespace kit::detail {

void foreign_message(const std::type_info& got, const std::type_info& expected) {
    core::log::get("kit")->warn("dropped a message of type {} (the program's messages are {})", got.name(),
                                    expected.name());
    assert(false && "a message of a foreign type reached update");
}

}  // namespace kit::detail
