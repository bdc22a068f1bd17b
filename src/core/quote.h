#pragma once
// Splits a plain-text message body into what the sender wrote and the quoted history
// below it, so the reader can fold the history away.

#include <optional>
#include <string_view>
#include <utility>

namespace core::quote {

// The new part, and the quoted part when there is one; both are slices of `body`,
// without trailing white space. A body that is nothing but quote comes back whole.
std::pair<std::string_view, std::optional<std::string_view>> split_quoted(std::string_view body);

}  // namespace core::quote
