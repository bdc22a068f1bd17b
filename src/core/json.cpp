/*
 * Writes JSON straight into a string and reads it into a tree of values with source positions.
 * Writer places commas by itself from a stack with one flag per open container. Parser descends
 * recursively and fills each Value in place; numbers stay as text until a typed decode asks for
 * them. On top of the tree, read_record, read_variant and read_tagged map objects, arrays and
 * names to program types by index. Failures in reading pass through error_at, so they carry a line
 * and a column.
 */
#include "core/json.h"

#include <fmt/format.h>

#include <charconv>

#include "core/text.h"

namespace core::json {

// ---------------------------------------------------------------- writing

void append_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b >= 0x80) {
            const auto c = text::decode_utf8(s, pos);
            // Valid UTF-8 is copied unescaped. An invalid sequence is replaced, so the output is
            // valid UTF-8 whatever the input holds.
            if (c.valid) {
                out.append(s.substr(pos, c.len));
            } else {
                out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
            }
            pos += c.len;
            continue;
        }
        switch (b) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (b < 0x20) {
                    out.append("\\u00");
                    out.push_back(hex[b >> 4]);
                    out.push_back(hex[b & 0xF]);
                } else {
                    out.push_back(static_cast<char>(b));
                }
        }
        ++pos;
    }
    out.push_back('"');
}

// Runs before each key and value and decides whether a comma is due. For {"a":1,"b":2} the key "a"
// finds the flag false and sets it, the value 1 only clears after_key_, and the key "b" finds the
// flag true and writes the comma. At the top level the stack is empty and nothing is written.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_element_.empty()) {
        if (has_element_.back()) out_.push_back(',');
        has_element_.back() = true;
    }
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // The new container starts with no elements. The enclosing one was already marked by
    // before_value, so closing this one needs no further bookkeeping.
    has_element_.push_back(false);
    return *this;
}

Writer& Writer::end_object() {
    out_.push_back('}');
    // Each end call needs its matching begin: pop_back on an empty stack is undefined, and the
    // closing character is not checked against the one that opened.
    has_element_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    has_element_.push_back(false);
    return *this;
}

Writer& Writer::end_array() {
    out_.push_back(']');
    has_element_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view k) {
    // The comma of a member is written before its key; after_key_ then keeps the value from adding
    // a second one. Exactly one value has to follow.
    before_value();
    append_string(out_, k);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    before_value();
    append_string(out_, s);
    return *this;
}

Writer& Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
    return *this;
}

Writer& Writer::integer(std::int64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t n) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", n);
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_.append("null");
    return *this;
}

Writer& Writer::optional_string(const std::optional<std::string>& s) { return s ? string(*s) : null(); }

Writer& Writer::string_array(const std::vector<std::string>& items) {
    return array(items, [](Writer& w, const std::string& s) { w.string(s); });
}

// Inserts text that is already JSON. It is not checked, so the caller must pass one complete
// value; commas around it are handled as for any other value.
Writer& Writer::raw(std::string_view json) {
    before_value();
    out_.append(json);
    return *this;
}

// ---------------------------------------------------------------- reading

const Value* Value::find(std::string_view key) const {
    // With duplicate keys the first one wins, as the parser keeps them all. A parsed value that is
    // not an object has no keys and gives nullptr.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].name == key) return &items_[i];
    }
    return nullptr;
}

// Nesting deeper than this is refused, so hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 128;

// Recursive descent over one text. i_ is the next unread byte, and line_ and line_start_ serve
// only error positions. The text is held as a view and must outlive the parser, but the values
// copy what they keep. One instance serves one run, since nothing resets the position.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value> run() {
        Value v;
        CORE_TRY_VOID(parse_value(v, 0));
        skip_ws();
        // Only white space may follow the single top-level value.
        if (i_ < s_.size()) return error_at("trailing characters", here());
        return v;
    }

private:
    Pos here() const { return Pos{line_, static_cast<int>(i_ - line_start_) + 1}; }

    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            // Line feeds need counting only here, because parse_string refuses a raw one inside a
            // string.
            if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    AppError eof(std::string_view what) const { return error_at(fmt::format("EOF while parsing {}", what), here()); }

    bool literal(std::string_view word) {
        // A mismatch leaves the position alone, so the next word can be tried. What follows the
        // word is not looked at: in "nullx" the caller finds the "x" and reports it.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    // depth is the number of containers around this value; an array or object passes its own depth
    // down to its items.
    Result<void> parse_value(Value& v, int depth) {
        skip_ws();
        if (i_ >= s_.size()) return eof("a value");
        // Taken after the white space, so later type errors point at the value's first byte.
        v.pos_ = here();
        const char c = s_[i_];
        switch (c) {
            case '{':
                return parse_object(v, depth + 1);
            case '[':
                return parse_array(v, depth + 1);
            case '"':
                v.kind_ = Value::Kind::String;
                return parse_string(v.text_);
            case 't':
            case 'f':
            case 'n': {
                if (literal("true")) {
                    v.kind_ = Value::Kind::Bool, v.bool_ = true;
                } else if (literal("false")) {
                    v.kind_ = Value::Kind::Bool, v.bool_ = false;
                } else if (literal("null")) {
                    v.kind_ = Value::Kind::Null;
                } else {
                    return error_at("expected value", here());
                }
                return {};
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
                return error_at("expected value", here());
        }
    }

    // Checks the grammar only and keeps the digits as text, so no precision is lost and the range
    // is judged by the type that is decoded later.
    Result<void> parse_number(Value& v) {
        const std::size_t start = i_;
        auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
        bool integer = true;
        if (s_[i_] == '-') ++i_;
        if (!digit()) return error_at("invalid number", here());
        // Nothing may follow a leading zero: "012" ends after the "0", and the caller then fails
        // on the "1".
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            integer = false;
            ++i_;
            if (!digit()) return error_at("invalid number", here());
            while (digit()) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integer = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digit()) return error_at("invalid number", here());
            while (digit()) ++i_;
        }
        v.kind_ = Value::Kind::Number;
        // Depends on the spelling, not the value: "1.0" and "1e3" do not count as integers.
        v.integer_ = integer;
        v.text_.assign(s_.substr(start, i_ - start));
        return {};
    }

    Result<unsigned> hex4() {
        if (i_ + 4 > s_.size()) {
            // Moves to the end so that the error names the place where the text stops.
            i_ = s_.size();
            return eof("a string");
        }
        unsigned n = 0;
        for (int k = 0; k < 4; ++k, ++i_) {
            const char c = s_[i_];
            // Each digit shifts the earlier ones up by four bits: "00e9" gives 0, 0, 0xE and then
            // 0xE9.
            n <<= 4;
            if (c >= '0' && c <= '9') {
                n |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                n |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                n |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return error_at("invalid escape", here());
            }
        }
        return n;
    }

    // At the opening quote; leaves the position after the closing one. Bytes at or
    // above 0x80 are taken as they are.
    Result<void> parse_string(std::string& out) {
        ++i_;
        while (true) {
            if (i_ >= s_.size()) return eof("a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return {};
            }
            // Also what lets skip_ws be the only place that counts lines.
            if (c < 0x20) return error_at("control character (\\u0000-\\u001F) found while parsing a string", here());
            if (c != '\\') {
                // Copy a run of plain bytes at once.
                std::size_t end = i_ + 1;
                while (end < s_.size()) {
                    const auto d = static_cast<unsigned char>(s_[end]);
                    if (d == '"' || d == '\\' || d < 0x20) break;
                    ++end;
                }
                out.append(s_.substr(i_, end - i_));
                i_ = end;
                continue;
            }
            ++i_;
            if (i_ >= s_.size()) return eof("a string");
            const char e = s_[i_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    CORE_TRY(hi, hex4());
                    char32_t cp = hi;
                    // Code points above 0xFFFF are written as two escapes, a high surrogate and
                    // then a low one. A low one without its partner stands for no character.
                    if (hi >= 0xDC00 && hi <= 0xDFFF) return error_at("lone trailing surrogate in hex escape", here());
                    if (hi >= 0xD800 && hi <= 0xDBFF) {
                        if (s_.substr(i_, 2) != "\\u") {
                            return error_at("unexpected end of hex escape", here());
                        }
                        i_ += 2;
                        CORE_TRY(lo, hex4());
                        if (lo < 0xDC00 || lo > 0xDFFF) return error_at("lone leading surrogate in hex escape", here());
                        cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    text::append_utf8(out, cp);
                    break;
                }
                default:
                    // Steps back so that the error points at the character after the backslash.
                    --i_;
                    return error_at("invalid escape", here());
            }
        }
    }

    Result<void> parse_array(Value& v, int depth) {
        // The outermost container has depth 1, so 128 nested levels pass and the next one is
        // refused before it recurses.
        if (depth > kMaxDepth) return error_at("recursion limit exceeded", here());
        v.kind_ = Value::Kind::Array;
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            // end_ marks the closing bracket, so it is taken before stepping past it.
            v.end_ = here();
            ++i_;
            return {};
        }
        while (true) {
            Value item;
            CORE_TRY_VOID(parse_value(item, depth));
            v.items_.push_back(std::move(item));
            skip_ws();
            if (i_ >= s_.size()) return eof("a list");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                // Caught here to name the comma; parse_value would only report that it expected a
                // value.
                if (i_ < s_.size() && s_[i_] == ']') return error_at("trailing comma", here());
                continue;
            }
            if (s_[i_] == ']') {
                v.end_ = here();
                ++i_;
                return {};
            }
            return error_at("expected `,` or `]`", here());
        }
    }

    Result<void> parse_object(Value& v, int depth) {
        if (depth > kMaxDepth) return error_at("recursion limit exceeded", here());
        v.kind_ = Value::Kind::Object;
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            v.end_ = here();
            ++i_;
            return {};
        }
        while (true) {
            skip_ws();
            if (i_ >= s_.size()) return eof("an object");
            if (s_[i_] != '"') return error_at("key must be a string", here());
            Value::Key key;
            key.pos = here();
            CORE_TRY_VOID(parse_string(key.name));
            skip_ws();
            if (i_ >= s_.size()) return eof("an object");
            if (s_[i_] != ':') return error_at("expected `:`", here());
            ++i_;
            Value item;
            CORE_TRY_VOID(parse_value(item, depth));
            // Key and item are added together, so keys_[n] always names items_[n]. Duplicates are
            // kept here and refused by read_record.
            v.keys_.push_back(std::move(key));
            v.items_.push_back(std::move(item));
            skip_ws();
            if (i_ >= s_.size()) return eof("an object");
            if (s_[i_] == ',') {
                ++i_;
                skip_ws();
                if (i_ < s_.size() && s_[i_] == '}') return error_at("trailing comma", here());
                continue;
            }
            if (s_[i_] == '}') {
                v.end_ = here();
                ++i_;
                return {};
            }
            return error_at("expected `,` or `}`", here());
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int line_ = 1;
    std::size_t line_start_ = 0;
};

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

// ---------------------------------------------------------------- errors

AppError error_at(std::string_view message, Pos pos) {
    return AppError::parse(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Number:
            return fmt::format("{} `{}`", v.is_integer() ? "integer" : "floating point", v.text());
        case Value::Kind::String: {
            std::string out = "string ";
            append_string(out, v.text());
            return out;
        }
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "value";
}

AppError invalid_type(const Value& v, std::string_view expected) {
    return error_at(fmt::format("invalid type: {}, expected {}", describe(v), expected), v.pos());
}

// ---------------------------------------------------------------- typed access

Result<void> decode(const Value& v, std::string& out) {
    // The type is checked before the assignment, so a failed decode leaves out unchanged.
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.text();
    return {};
}

Result<void> decode(const Value& v, bool& out) {
    if (!v.is_bool()) return invalid_type(v, "a boolean");
    out = v.as_bool();
    return {};
}

namespace {

template <class Int>
Result<void> decode_int(const Value& v, Int& out, std::string_view name) {
    // Numbers spelled with a fraction or exponent are refused even when whole, so 1.0 does not
    // decode.
    if (!v.is_number() || !v.is_integer()) return invalid_type(v, name);
    const auto& t = v.text();
    Int n{};
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // from_chars reports overflow and, for an unsigned type, refuses a minus sign. The end check
    // makes sure the whole text was used.
    if (ec != std::errc{} || end != t.data() + t.size()) {
        return error_at(fmt::format("invalid value: integer `{}`, expected {}", t, name), v.pos());
    }
    out = n;
    return {};
}

}  // namespace

Result<void> decode(const Value& v, std::int64_t& out) { return decode_int(v, out, "i64"); }
Result<void> decode(const Value& v, std::uint64_t& out) { return decode_int(v, out, "u64"); }

// ---------------------------------------------------------------- records and enums

Result<void> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& on_field) {
    // Stands in for absent optional fields. Being static, it outlives each call, so a reference to
    // it stays valid.
    static const Value null_value;
    // The array form has no names, so its length must match exactly and an optional field has to
    // be present as null.
    if (v.is_array()) {
        if (v.size() != fields.size()) {
            return error_at(
                fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, fields.size()),
                v.pos());
        }
        for (std::size_t i = 0; i < fields.size(); ++i) CORE_TRY_VOID(on_field(i, v[i]));
        return {};
    }
    if (!v.is_object()) return invalid_type(v, fmt::format("struct {}", name));

    std::vector<bool> seen(fields.size(), false);
    // Fields are delivered in the order of the document, not of the table, so on_field must not
    // rely on earlier fields. Keys outside the table are skipped. A later error leaves the fields
    // already delivered in place, so the caller's record may be partly filled.
    for (std::size_t m = 0; m < v.size(); ++m) {
        const auto& key = v.key(m);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            if (seen[i]) return error_at(fmt::format("duplicate field `{}`", key), v.key_pos(m));
            seen[i] = true;
            CORE_TRY_VOID(on_field(i, v[m]));
            break;
        }
    }
    // All required fields are checked before any null is passed on. There is no member to point
    // at, so the error names the object's closing brace.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (seen[i]) continue;
        if (fields[i].presence == Required) {
            return error_at(fmt::format("missing field `{}`", fields[i].key), v.end_pos());
        }
    }
    // After this pass, on_field has run exactly once for each field, and a field that was missing
    // looks the same as one written as null.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i]) CORE_TRY_VOID(on_field(i, null_value));
    }
    return {};
}

namespace {

AppError unknown_variant(const Value& at, std::string_view got, std::span<const std::string_view> names) {
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", names[i]);
    }
    return error_at(fmt::format("unknown variant `{}`, expected one of {}", got, expected), at.pos());
}

// The result is the position in names, so that list must keep the order the caller's switch or
// enum expects.
Result<std::size_t> lookup_variant(const Value& at, const std::string& got, std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == got) return i;
    }
    return unknown_variant(at, got, names);
}

}  // namespace

Result<std::size_t> read_variant(const Value& v, std::string_view name, std::span<const std::string_view> names) {
    if (v.is_string()) return lookup_variant(v, v.text(), names);
    // A variant without data may also be written as an object with its name as the only key and
    // null as the value, so {"A":null} reads like "A".
    if (v.is_object() && v.size() == 1) {
        CORE_TRY(index, lookup_variant(v, v.key(0), names));
        if (!v[0].is_null()) return invalid_type(v[0], "unit variant");
        return index;
    }
    return invalid_type(v, fmt::format("enum {}", name));
}

// For variants that carry data: the only key selects the variant and the value is left for the
// caller to decode.
Result<Tagged> read_tagged(const Value& v, std::string_view name, std::span<const std::string_view> names) {
    if (!v.is_object() || v.size() != 1) return invalid_type(v, fmt::format("enum {}", name));
    CORE_TRY(index, lookup_variant(v, v.key(0), names));
    // Points into v rather than copying, so the result can be used only while v exists and is
    // unchanged.
    return Tagged{index, &v[0]};
}

}  // namespace core::json
