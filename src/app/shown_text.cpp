#include "app/shown_text.h"

#include "core/html.h"
#include "core/quote.h"
#include "core/text.h"

namespace app {

namespace {

std::optional<std::size_t> size_of(const std::optional<std::string>& body) {
    return body ? std::optional<std::size_t>(body->size()) : std::nullopt;
}

// The first `limit` characters of UTF-8 text, "…" added when there were more.
std::string cut(const std::string& s, std::size_t limit) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < limit) {
        const auto c = core::text::decode_utf8(s, i);
        i += c.len == 0 ? 1 : c.len;
        ++count;
    }
    if (i >= s.size()) return s;
    return s.substr(0, i) + "…";
}

// The first line of `text` with something in it, trimmed; none when every line is blank.
std::optional<std::string> first_line(std::string_view text) {
    while (true) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto trimmed = core::text::trim(line);
        if (!trimmed.empty()) return std::string(trimmed);
        if (nl == std::string_view::npos) return std::nullopt;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

ShownText shown_text(const core::types::Message& message) {
    ShownText out;
    out.made_from = message.body_text;
    std::optional<std::string> line;
    if (message.body_text && !core::text::blank(*message.body_text)) {
        out.written = true;
        const std::string body = core::text::sanitize(*message.body_text);
        const auto [fresh, quoted] = core::quote::split_quoted(body);
        out.fresh = fresh;
        if (quoted) out.quoted = std::string(*quoted);
        line = first_line(fresh);
    }
    // Every text that came with the mail is shown decoded and without invisible characters.
    if (!line) line = core::html::as_shown(message.snippet);
    out.preview = cut(*line, 90);
    return out;
}

void remake(ShownTexts& texts, const core::types::Thread& thread) {
    ShownTexts made;
    for (const auto& msg : thread.messages) {
        auto it = texts.find(msg.id);
        if (it != texts.end() && it->second.made_from == msg.body_text)
            made.emplace(msg.id, std::move(it->second));
        else
            made.emplace(msg.id, shown_text(msg));
    }
    texts = std::move(made);
}

const ShownText* find(const ShownTexts& texts, const core::types::Message& message) {
    auto it = texts.find(message.id);
    // Looked at at every rebuild: the size tells a body changed since, not the bytes.
    return it != texts.end() && size_of(it->second.made_from) == size_of(message.body_text) ? &it->second : nullptr;
}

}  // namespace app
