/*
 * Turns the values of a FETCH answer into plain rows, and a nested BODYSTRUCTURE into a flat list
 * of parts. raw_from_attrs walks the attribute pairs; for BODYSTRUCTURE it has parse_body build a
 * tree and walk flatten that tree, and leaf then applies the naming and attachment rules to each
 * end node. The functions share no state and report unreadable input by leaving a value out. File
 * names take a detour: the parameters are written out again as header text so that GMime can
 * decode them.
 */
#include "provider/gmail/imap_fetch.h"

#include <fmt/format.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/text.h"
#include "provider/gmail/parse.h"

namespace provider::gmail::imap {

namespace {

using core::text::ascii_iequals;
using core::text::ascii_istarts_with;
using core::text::ascii_lower;

// NIL and lists both read as the empty string, so callers that must tell NIL from "" have to test
// the kind first.
std::string text_of(const Value& v) { return v.is_text() ? v.text : std::string(); }

// The list alternates names and values: ("CHARSET" "utf-8" "NAME" "a.pdf") gives two pairs. A last
// name without a value is dropped, and NIL in place of the list gives no parameters.
Params params_of(const Value& v) {
    Params out;
    if (!v.is_list()) return out;
    for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        // Skipping a bad name still steps over its value, so later pairs stay aligned.
        if (!v.items[i].is_text()) continue;
        out.emplace_back(v.items[i].text, text_of(v.items[i + 1]));
    }
    return out;
}

// Expects ("attachment" ("filename" "a.pdf")). NIL, the usual sign for no disposition, gives
// nullopt, and a missing parameter list leaves the type alone.
std::optional<Disposition> disposition_of(const Value& v) {
    if (!v.is_list() || v.items.empty() || !v.items[0].is_text()) return std::nullopt;
    Disposition d;
    d.type = v.items[0].text;
    if (v.items.size() > 1) d.params = params_of(v.items[1]);
    return d;
}

// The first match wins, whatever its case. The pointer reaches into `params` and is valid only
// while that vector is unchanged.
const std::string* find_param(const Params& params, std::string_view name) {
    for (auto& [k, v] : params)
        if (ascii_iequals(k, name)) return &v;
    return nullptr;
}

// Characters that can stand unquoted in the rewritten parameter list: printable ASCII without
// blanks, separators, quotes or backslash. Bytes from 0x80 up fail the range test.
bool token_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ';' && c != '"' && c != '\\' && c != '(' && c != ')' && c != ',';
}

// A parameter named `base`, joined from its RFC 2231 continuations and decoded from its
// charset or from RFC 2047 words into UTF-8, without control characters. GMime does the
// decoding over the parameters rewritten as a header's parameter list.
std::optional<std::string> decoded_param(const Params& params, std::string_view base) {
    std::string list;
    bool any = false;
    for (const auto& [k, v] : params) {
        std::string name = ascii_lower(k);
        // `base` must be lower case, since it is compared with the lowered name. "filename",
        // "filename*" and "filename*0*" match "filename", but "filename2" does not. The index is
        // in range because a name that starts with `base` and differs from it is longer.
        if (name != base && !(name.starts_with(base) && name[base.size()] == '*')) continue;
        // The name is written bare into the list, so one holding ";" or a blank would split it
        // into other parameters.
        if (std::any_of(name.begin(), name.end(), [](char c) { return !token_char(c); })) continue;
        any = true;
        list += "; " + name + "=";
        // A trailing star marks an RFC 2231 extended value such as utf-8''a%20b.txt, which has to
        // stay unquoted to be percent-decoded. Other values are quoted below.
        if (name.ends_with('*') && !v.empty() && std::all_of(v.begin(), v.end(), token_char)) {
            list += v;
            continue;
        }
        list += '"';
        for (char c : v) {
            // A NUL would end the C string handed to GMime and cut off the parameters after it.
            if (c == '\r' || c == '\n' || c == '\0') c = ' ';
            if (c == '"' || c == '\\') list += '\\';
            list += c;
        }
        list += '"';
    }
    if (!any) return std::nullopt;
    parse::ensure_gmime();
    std::unique_ptr<GMimeParamList, void (*)(gpointer)> parsed(g_mime_param_list_parse(nullptr, list.c_str()),
                                                               g_object_unref);
    if (!parsed) return std::nullopt;
    const char* value = nullptr;
    // GMime joins "filename*0" and "filename*1" into one parameter under the bare name, so that
    // name is the one to look for.
    for (int i = 0; i < g_mime_param_list_length(parsed.get()); ++i) {
        GMimeParam* p = g_mime_param_list_get_parameter_at(parsed.get(), i);
        if (g_ascii_strcasecmp(g_mime_param_get_name(p), std::string(base).c_str()) == 0) {
            value = g_mime_param_get_value(p);
            break;
        }
    }
    if (!value) return std::nullopt;
    // UTF-8 is repaired first; the loop then drops only bytes below 0x20 and 0x7f, which never
    // occur inside a multi-byte sequence.
    std::unique_ptr<char, void (*)(gpointer)> valid(g_utf8_make_valid(value, -1), g_free);
    std::string out;
    for (const char* c = valid.get(); *c; ++c)
        if (static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f) out += *c;
    return out;
}

// The depth limit bounds the recursion, as the nesting is chosen by whoever wrote the message.
std::optional<BodyStructure> parse_body(const Value& v, int depth) {
    if (!v.is_list() || v.items.empty() || depth > 100) return std::nullopt;
    const auto& it = v.items;
    BodyStructure b;
    // A multipart starts with its first child, a list, where a single part starts with its type as
    // text.
    if (it[0].is_list()) {
        b.kind = BodyStructure::Kind::Multipart;
        b.type = "multipart";
        std::size_t i = 0;
        for (; i < it.size() && it[i].is_list(); ++i) {
            // A part nested past the limit (or one that doesn't read) is left out; the
            // parts around it stay.
            auto child = parse_body(it[i], depth + 1);
            if (child) b.children.push_back(std::move(*child));
        }
        // What follows the children is positional, subtype, parameters, disposition, and each may
        // be absent, hence the bound check before every step.
        if (i < it.size()) b.subtype = text_of(it[i++]);
        if (i < it.size()) b.params = params_of(it[i++]);
        if (i < it.size()) b.disposition = disposition_of(it[i++]);
        return b;
    }
    // Seven fields are the minimum: type, subtype, parameters, id, description, encoding, size. Id
    // and description are not kept.
    if (it.size() < 7 || !it[0].is_text() || !it[1].is_text()) return std::nullopt;
    b.type = it[0].text;
    b.subtype = it[1].text;
    b.params = params_of(it[2]);
    b.encoding = text_of(it[5]);
    b.size = parse_u32(text_of(it[6])).value_or(0);
    // `ext` is the index of the MD5 field, with the disposition one after it: index 8 for a basic
    // part, 9 for text, 11 for an embedded message.
    std::size_t ext = 7;
    if (ascii_iequals(b.type, "text")) {
        b.kind = BodyStructure::Kind::Text;
        ext = 8;  // line count
    } else if (ascii_iequals(b.type, "message") &&
               (ascii_iequals(b.subtype, "rfc822") || ascii_iequals(b.subtype, "global")) && it.size() >= 10 &&
               it[7].is_list() && it[8].is_list()) {
        b.kind = BodyStructure::Kind::Message;
        ext = 10;  // envelope, body, line count
    }
    // Extension data: MD5, then the disposition.
    if (ext + 1 < it.size()) b.disposition = disposition_of(it[ext + 1]);
    return b;
}

// An empty prefix with 2 gives "2"; prefix "2" with 1 gives "2.1".
std::string child_path(const std::string& prefix, std::size_t n) {
    return prefix.empty() ? std::to_string(n) : fmt::format("{}.{}", prefix, n);
}

void walk(const BodyStructure& body, const std::string& prefix, std::vector<BodyPart>& out, bool root) {
    // A multipart adds a level to the path but no row: an alternative of text and HTML followed by
    // a PDF gives 1.1, 1.2 and 2.
    if (body.kind == BodyStructure::Kind::Multipart) {
        for (std::size_t i = 0; i < body.children.size(); ++i)
            walk(body.children[i], child_path(prefix, i + 1), out, false);
        return;
    }
    // The only part of a single-part message is part 1.
    std::string section = root && prefix.empty() ? "1" : prefix;
    out.push_back(
        leaf(body.type, body.subtype, body.params, body.disposition, body.encoding, body.size, std::move(section)));
}

}  // namespace

std::optional<BodyStructure> parse_bodystructure(const Value& v) { return parse_body(v, 0); }

void walk_bodystructure(const BodyStructure& body, const std::string& prefix, std::vector<BodyPart>& out) {
    walk(body, prefix, out, true);
}

BodyPart leaf(const std::string& type, const std::string& subtype, const Params& params,
              const std::optional<Disposition>& disposition, const std::string& encoding, std::uint32_t size,
              std::string section) {
    BodyPart p;
    p.section = std::move(section);
    p.media_type = ascii_lower(type);
    p.subtype = ascii_lower(subtype);
    if (auto* cs = find_param(params, "charset")) p.charset = *cs;
    bool calendar = (p.media_type == "text" && p.subtype == "calendar") ||
                    (p.media_type == "application" && (p.subtype == "calendar" || p.subtype == "ics"));
    // The name is for display only: the cache takes no more than its extension from it.
    if (disposition) p.filename = decoded_param(disposition->params, "filename");
    if (!p.filename) p.filename = decoded_param(params, "name");
    if (!p.filename && calendar) p.filename = "invite.ics";
    if (disposition && ascii_iequals(disposition->type, "attachment")) {
        p.is_attachment = true;
    } else {
        // Without an "attachment" disposition, a part is body only when it is unnamed,
        // non-calendar text. An inline image therefore counts as an attachment.
        p.is_attachment = p.filename.has_value() || calendar || (p.media_type != "text" && p.media_type != "multipart");
    }
    std::string enc = ascii_lower(encoding);
    if (enc == "7bit" || enc == "8bit" || enc == "binary" || enc == "base64" || enc == "quoted-printable")
        p.encoding = enc;
    else
        p.encoding = encoding;
    p.size = size;
    return p;
}

RawFetch raw_from_attrs(std::uint32_t seq, const std::vector<Value>& attrs) {
    RawFetch r;
    r.seq = seq;
    // Names and values alternate, as in (UID 5 FLAGS (\Seen)). A number that does not parse leaves
    // an earlier value of that field in place.
    for (std::size_t i = 0; i + 1 < attrs.size(); i += 2) {
        const Value& name = attrs[i];
        const Value& val = attrs[i + 1];
        if (!name.is_atom()) continue;
        const std::string& n = name.text;
        auto number64 = [&]() -> std::optional<std::uint64_t> { return parse_u64(text_of(val)); };
        auto texts = [&]() {
            std::vector<std::string> out;
            if (val.is_list())
                for (auto& item : val.items)
                    if (item.is_text()) out.push_back(item.text);
            return out;
        };
        if (ascii_iequals(n, "X-GM-THRID")) {
            if (auto v = number64()) r.thread_id = v;
        } else if (ascii_iequals(n, "X-GM-MSGID")) {
            if (auto v = number64()) r.message_id = v;
        } else if (ascii_iequals(n, "MODSEQ")) {
            // "MODSEQ (12345)"
            const Value* inner = val.is_list() && !val.items.empty() ? &val.items[0] : &val;
            if (auto v = parse_u64(text_of(*inner))) r.modseq = v;
        } else if (ascii_iequals(n, "UID")) {
            if (auto v = parse_u32(text_of(val))) r.uid = v;
        } else if (ascii_iequals(n, "FLAGS")) {
            r.flags = texts();
        } else if (ascii_iequals(n, "X-GM-LABELS")) {
            r.labels = texts();
        } else if (ascii_iequals(n, "INTERNALDATE")) {
            if (val.is_text()) r.internal_date = val.text;
        } else if (ascii_istarts_with(n, "BODY[") || ascii_iequals(n, "RFC822") || ascii_iequals(n, "RFC822.HEADER")) {
            if (val.is_text()) {
                r.body = val.text;
                auto close = n.find(']');
                // For "BODY[1.2]" the bracket closes at 8, so three characters from index 5 give
                // "1.2". RFC822 forms fill only `body`.
                if (ascii_istarts_with(n, "BODY[") && close != std::string::npos)
                    r.sections.emplace_back(n.substr(5, close - 5), val.text);
            }
        } else if (ascii_iequals(n, "BODYSTRUCTURE")) {
            // `parts` is set even when the structure cannot be read, so an empty list means the
            // attribute arrived and an absent one means it did not.
            std::vector<BodyPart> parts;
            if (auto bs = parse_bodystructure(val)) walk_bodystructure(*bs, "", parts);
            r.parts = std::move(parts);
        }
    }
    return r;
}

}  // namespace provider::gmail::imap
