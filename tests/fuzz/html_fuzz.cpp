// HTML to plain text on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)core::html::to_text(input);
    (void)core::html::decode_entities(input);
    return 0;
}
