// Message parsing on arbitrary bytes: the header block of a FETCH row, labels and
// flags, address lists, dates, and the text and attachment decoders under every
// transfer encoding and a few charsets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "provider/gmail/parse.h"

using namespace provider::gmail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    imap::RawFetch row;
    row.message_id = 1;
    row.body = input;
    row.internal_date = input.substr(0, 40);
    // Lines of the input double as labels and flags.
    std::size_t pos = 0;
    for (int i = 0; i < 8 && pos < input.size(); ++i) {
        auto nl = input.find('\n', pos);
        std::string line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        (i % 2 ? row.flags : row.labels).push_back(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    row.parts = std::vector<imap::BodyPart>{{"1", "text", "plain", "utf-8", "base64", std::nullopt, 1, false},
                                            {"2", "image", "png", std::nullopt, "base64", "a.png", 1, true}};
    auto m = parse::message_from_row(row);
    if (m) {
        auto t = parse::build_thread("1", {*m, *m});
        (void)t;
    }
    (void)parse::parse_address_list(input);
    (void)parse::parse_internal_date(input);
    static const char* encodings[] = {"7bit", "8bit", "binary", "base64", "quoted-printable", "x-uuencode", "other"};
    static const char* charsets[] = {"utf-8",  "iso-8859-1", "windows-1251", "utf-7",
                                     "utf-16", "shift_jis",  "x-unknown"};
    std::uint8_t pick = size ? data[0] : 0;
    imap::BodyPart part{"1",          "text", "plain", std::string(charsets[pick % 7]), encodings[(pick / 7) % 7],
                        std::nullopt, 0,      false};
    (void)parse::decode_text_part(part, input);
    (void)parse::decode_attachment(encodings[pick % 7], input);
    return 0;
}
