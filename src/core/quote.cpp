/*
 * Scans the body line by line for the first line that looks like the start of quoted history, then
 * cuts the body there. A first pass records each line together with its byte offset; a second pass
 * tests the trimmed lines and uses the matching offset to slice the original body. The results are
 * therefore views that live only as long as the caller's text.
 */
#include "core/quote.h"

#include <array>
#include <span>
#include <vector>

#include "core/text.h"

namespace core::quote {

namespace {

bool starts_with_any(std::string_view s, std::span<const std::string_view> prefixes) {
    for (auto p : prefixes) {
        if (s.starts_with(p)) return true;
    }
    return false;
}

// Whether a trimmed line starts the quoted history, apart from the header-block rule
// that needs the next line.
bool starts_quote(std::string_view line) {
    // These openings count only together with a closing "wrote:", so an ordinary sentence
    // beginning with "On " does not start a quote.
    static constexpr std::array<std::string_view, 4> attribution = {"On ", "El ", "Le ", "Am "};
    if (line.starts_with(">")) return true;
    if (line.size() >= 6 && line.ends_with("wrote:") && starts_with_any(line, attribution)) return true;
    if (line.starts_with("-----Original Message-----")) return true;
    if (text::ascii_iequals(line, "---------- Forwarded message ----------")) return true;
    if (line.starts_with("-----Forwarded")) return true;
    // A rule of underscores counts from ten characters up; a shorter run stays part of the
    // message.
    if (line.size() >= 10 && line.find_first_not_of('_') == std::string_view::npos) return true;
    return false;
}

}  // namespace

std::pair<std::string_view, std::optional<std::string_view>> split_quoted(std::string_view body) {
    static constexpr std::array<std::string_view, 5> headers = {"Sent:", "To:", "Date:", "Subject:", "Cc:"};

    std::vector<std::string_view> lines;
    std::vector<std::size_t> offsets;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end = body.find('\n', start);
        // Taken before `end` is clamped below, because the npos test is what tells a last line
        // without a newline from the others.
        const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (end < body.size() && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        offsets.push_back(start);
        start = next;
    }

    const std::string_view whole = text::trim_end(body);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = text::trim(lines[i]);
        if (line.empty()) continue;
        bool quote = starts_quote(line);
        // "From:" alone may open normal prose, so the line directly after it must also begin with
        // a header name. On the last line there is nothing to confirm it, and it is not a quote.
        if (!quote && line.starts_with("From:") && i + 1 < lines.size()) {
            quote = starts_with_any(text::trim(lines[i + 1]), headers);
        }
        if (!quote) continue;

        // For "Hi\n\n> old\n" the offsets are 0, 3 and 4; the third line matches, giving "Hi" and
        // "> old".
        const std::string_view head = text::trim_end(body.substr(0, offsets[i]));
        if (head.empty()) return {whole, std::nullopt};
        const std::string_view quoted = text::trim_end(body.substr(offsets[i]));
        if (quoted.empty()) return {head, std::nullopt};
        return {head, quoted};
    }
    return {whole, std::nullopt};
}

}  // namespace core::quote
