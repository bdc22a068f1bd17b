// The IMAP response side of the codec on arbitrary bytes: framing, parsing, FETCH rows
// with their body structures, sequence sets, and the SASL base64.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "provider/base64.h"
#include "provider/gmail/imap_codec.h"
#include "provider/gmail/imap_fetch.h"

using namespace provider::gmail::imap;

// Results are discarded: a run fails only by crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Framer framer(1 << 20);
    std::size_t start = 0;
    while (start < input.size()) {
        auto n = framer.scan(input.substr(start));
        // Stops on a framing error or when no whole frame is left; a length of zero would
        // otherwise repeat forever. The calls after the loop still get the whole input.
        if (!n || *n == 0) break;
        auto frame = input.substr(start, *n);
        start += *n;
        framer.reset();
        auto r = parse_response(frame);
        // The start has already moved past this frame, so one that fails to parse is skipped and
        // the next is tried.
        if (!r) continue;
        // The order matters: number and data[0] are read only once they are known to exist.
        if (r->name == "FETCH" && r->number && !r->data.empty() && r->data[0].is_list()) {
            RawFetch row = raw_from_attrs(*r->number, r->data[0].items);
            (void)row;
        }
        if (r->name == "VANISHED") {
            for (auto& v : r->data)
                if (v.is_atom()) (void)expand_sequence_set(v.text, 1 << 16);
        }
        for (auto& v : r->data)
            if (v.is_atom()) (void)parse_sequence_set(v.text);
    }
    (void)parse_values(input);
    (void)provider::base64::decode(input);
    (void)is_section_path(input);
    return 0;
}
