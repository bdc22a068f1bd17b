#pragma once
// The JSON layer of the stored forms.
//
// Writer: compact (no white space), members in the order they are written, minimal
// escaping (quotation mark, backslash, control characters below U+0020; everything
// else as its UTF-8 bytes). Bytes that are not valid UTF-8 are written as U+FFFD, so
// the output is always valid JSON text; writing never fails.
//
// Reader: parses one whole text into a tree that keeps object members in order with
// duplicates and the line and column (1-based, in bytes) of every value, so that the
// typed decoders can report "missing field `x`", "duplicate field `x`", type errors,
// "unknown variant ..." and the array form's length, each followed by
// " at line L column C". Reader errors are AppError::Parse.
//
// A record decoder looks like this:
//
//   Result<void> decode(const json::Value& v, Address& out) {
//       static constexpr json::Field fields[] = {{"name", json::Optional}, {"email"}};
//       return json::read_record(v, "Address", fields, [&](std::size_t i, const json::Value& f) {
//           return i == 0 ? json::decode(f, out.name) : json::decode(f, out.email);
//       });
//   }

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace core::json {

// ---------------------------------------------------------------- writing

// Appends `s` as a JSON string (with its quotes).
void append_string(std::string& out, std::string_view s);

class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    // The key of the next member; the member's value follows.
    Writer& key(std::string_view k);

    Writer& string(std::string_view s);
    Writer& boolean(bool b);
    Writer& integer(std::int64_t n);
    Writer& unsigned_integer(std::uint64_t n);
    Writer& null();
    // A text or null.
    Writer& optional_string(const std::optional<std::string>& s);
    // An array of texts.
    Writer& string_array(const std::vector<std::string>& items);
    // An already encoded JSON value, inserted as it stands.
    Writer& raw(std::string_view json);

    // An array with one element per item, each written by `each(writer, item)`.
    template <class Range, class F>
    Writer& array(const Range& items, F&& each) {
        begin_array();
        for (const auto& item : items) each(*this, item);
        return end_array();
    }

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();

    std::string out_;
    // One entry per open object or array: whether it has an element yet.
    std::vector<bool> has_element_;
    bool after_key_ = false;
};

// ---------------------------------------------------------------- reading

struct Pos {
    int line = 1;
    int column = 1;
};

class Value {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::Number; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    // Where the value starts, and for an array or object where its closing bracket is.
    Pos pos() const { return pos_; }
    Pos end_pos() const { return end_; }

    bool as_bool() const { return bool_; }
    // A string's decoded content, or a number's source text.
    const std::string& text() const { return text_; }
    // A number without fraction and exponent.
    bool is_integer() const { return integer_; }

    // Elements of an array, or member values of an object, in source order.
    std::size_t size() const { return items_.size(); }
    const Value& operator[](std::size_t i) const { return items_[i]; }
    const std::vector<Value>& items() const { return items_; }
    // The key of member i of an object and where it starts.
    const std::string& key(std::size_t i) const { return keys_[i].name; }
    Pos key_pos(std::size_t i) const { return keys_[i].pos; }
    // The first member with this key, or nullptr.
    const Value* find(std::string_view key) const;

private:
    friend class Parser;
    struct Key {
        std::string name;
        Pos pos;
    };

    Kind kind_ = Kind::Null;
    Pos pos_;
    Pos end_;
    bool bool_ = false;
    bool integer_ = false;
    std::string text_;
    std::vector<Value> items_;
    std::vector<Key> keys_;
};

// Parses a whole text: one value, white space around it, nothing else.
Result<Value> parse(std::string_view text);

// ---------------------------------------------------------------- errors

// AppError::Parse "{message} at line L column C".
AppError error_at(std::string_view message, Pos pos);
// What a value is, in error texts: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Value& v);
// "invalid type: {describe(v)}, expected {expected}" at the value.
AppError invalid_type(const Value& v, std::string_view expected);

// ---------------------------------------------------------------- typed access

Result<void> decode(const Value& v, std::string& out);
Result<void> decode(const Value& v, bool& out);
Result<void> decode(const Value& v, std::int64_t& out);   // integers only, in range
Result<void> decode(const Value& v, std::uint64_t& out);  // non-negative integers only, in range
// null reads as absent.
template <class T>
Result<void> decode(const Value& v, std::optional<T>& out);
// An array whose elements each decode as T.
template <class T>
Result<void> decode(const Value& v, std::vector<T>& out);

template <class T>
Result<void> decode(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    CORE_TRY_VOID(decode(v, value));
    out = std::move(value);
    return {};
}

template <class T>
Result<void> decode(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& item : v.items()) {
        T value{};
        CORE_TRY_VOID(decode(item, value));
        out.push_back(std::move(value));
    }
    return {};
}

// Parses `text` and decodes it as T with the decode overloads (found by argument-
// dependent lookup for the program's records).
template <class T>
Result<T> read(std::string_view text) {
    CORE_TRY(tree, parse(text));
    T value{};
    CORE_TRY_VOID(decode(tree, value));
    return value;
}

// ---------------------------------------------------------------- records and enums

enum Presence { Required, Optional };

struct Field {
    std::string_view key;
    Presence presence = Required;
};

// Decodes a record given as an object (members in any order, unknown keys skipped,
// a repeated key refused) or as an array of all its values in declared order.
// `on_field(i, value)` is called for each field present, in source order; for an
// optional field that is missing it is called once with a null value, after the
// present ones. The first required field missing (in declared order) is reported.
// `name` is the record's name in error texts ("Address" gives "struct Address").
Result<void> read_record(const Value& v, std::string_view name, std::span<const Field> fields,
                         const std::function<Result<void>(std::size_t, const Value&)>& on_field);

// Decodes an enum written as its variant name, or as an object holding the name as
// its only key with a null value. Returns the index of the name in `names`.
// Unknown names: "unknown variant `x`, expected one of `A`, `B`".
Result<std::size_t> read_variant(const Value& v, std::string_view name, std::span<const std::string_view> names);

// A variant that carries data, written as an object with exactly one member whose key
// is the variant name ({"Send":{...}}). Returns the index of the name and the value.
struct Tagged {
    std::size_t index = 0;
    const Value* value = nullptr;
};
Result<Tagged> read_tagged(const Value& v, std::string_view name, std::span<const std::string_view> names);

}  // namespace core::json
