#pragma once
// The JSON columns of stored mail rows: the text our writer gives labels and addresses,
// and the readers of every list column. The compact form the writer produces is read
// without building a JSON tree (every thread row of a list holds two such columns, and a
// list may be the whole mailbox); any other text goes to the full reader.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.h"
#include "error/error.h"

namespace store::messages {

using core::Result;

std::string to_json(const std::vector<core::types::LabelId>& labels);
std::string to_json(const std::vector<core::types::Address>& addresses);
// Empty list for absent or ''; otherwise strict (trailing text is an error).
template <class T>
Result<std::vector<T>> from_json(std::optional<std::string_view> text);
template <>
Result<std::vector<core::types::Address>> from_json(std::optional<std::string_view> text);
template <>
Result<std::vector<core::types::LabelId>> from_json(std::optional<std::string_view> text);
template <>
Result<std::vector<core::types::Attachment>> from_json(std::optional<std::string_view> text);
template <>
Result<std::vector<std::string>> from_json(std::optional<std::string_view> text);

// The lenient reads of a stored row: a column that does not read gives nothing, never
// an error.
template <class T>
std::vector<T> lenient_list(std::optional<std::string_view> text) {
    auto r = from_json<T>(text);
    return r ? std::move(*r) : std::vector<T>{};
}
// A stored sender: NULL, '' or a text that is not an Address gives an empty Address.
core::types::Address lenient_address(std::optional<std::string_view> text);
// A thread's participants packed as they are read: the compact form goes straight into
// the block, other text through the full reader, and a text that is not a list of
// addresses gives no one.
core::types::People lenient_people(std::optional<std::string_view> text);

}  // namespace store::messages
