#pragma once
// The IMAP wire format without a socket: what the client writes (tagged command lines,
// quoted strings, sequence sets) and what it reads (response framing with literals,
// a tokenizer for atoms, strings, NIL and lists, and a response parser that knows
// status responses with their codes, continuations and untagged data). Everything
// here works on bytes and returns values, so it is tested by tables and fuzzed alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace provider::gmail::imap {

using core::Result;

// ---- Writing ----------------------------------------------------------------

// The one writer for every string argument the client sends: "..." with a backslash
// before every backslash and double quote. CR, LF and NUL cannot be carried by a
// quoted string and are refused.
Result<std::string> quoted_string(std::string_view text);

// "tag command\r\n". The command is sent as given; CR, LF and NUL in it are refused so
// that no argument can end the line and start a second command.
Result<std::string> command_line(std::string_view tag, std::string_view command);

// A body section path as BODYSTRUCTURE numbers them: digits separated by dots ("1",
// "1.2.3"). Anything else must not go inside BODY.PEEK[...].
bool is_section_path(std::string_view section);

// ---- Sequence sets ----------------------------------------------------------

// "3:5,9,12:*" as inclusive ranges in the order written; "*" stands for the largest
// number. The client keeps a set of UIDs as this value until the command line is
// written, and knows from it which answers are about the command's messages.
struct SequenceSet {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // low <= high

    // Each number on its own, in the given order ("3,4,5").
    static SequenceSet of(const std::vector<std::uint32_t>& numbers);
    // From `low` up to the largest number ("low:*").
    static SequenceSet from(std::uint32_t low);

    bool empty() const { return ranges.empty(); }
    bool contains(std::uint32_t n) const;
    // The wire form: the ranges joined by ",", each "n" or "low:high", the largest
    // number written "*".
    std::string text() const;
    // The ranges in order, cut into sets whose wire form takes at most `max_bytes` (a
    // single longer range goes alone).
    std::vector<SequenceSet> pieces(std::size_t max_bytes) const;

    bool operator==(const SequenceSet&) const = default;
};

Result<SequenceSet> parse_sequence_set(std::string_view text);
// Every number of the set, ranges low to high, in the order written. Refuses a set
// naming more than `limit` numbers, so a hostile range cannot exhaust memory.
Result<std::vector<std::uint32_t>> expand_sequence_set(std::string_view text, std::size_t limit);

// A UID FETCH or UID STORE whose FETCH answers the client collects:
// "UID FETCH {uids} ({items})", then " ({modifiers})" when there are any, or
// "UID STORE {uids} {operation} ({items})".
struct UidCommand {
    enum class Verb { Fetch, Store };
    Verb verb = Verb::Fetch;
    SequenceSet uids;
    std::string operation;  // STORE only: "+FLAGS", "-X-GM-LABELS", ...
    std::string items;
    std::string modifiers;  // FETCH only: "CHANGEDSINCE 900 VANISHED"

    static UidCommand fetch(SequenceSet uids, std::string items, std::string modifiers = {});
    static UidCommand store(SequenceSet uids, std::string operation, std::string items);
    // The command as it goes on the line (before the tag).
    std::string text() const;
};

// ---- Numbers ----------------------------------------------------------------

// Decimal digits only (no sign, no space), within range.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

// ---- Reading ----------------------------------------------------------------

// One parsed value of a response: an atom (numbers and flags included), a string
// (quoted or literal, as its bytes), NIL, or a parenthesised list.
struct Value {
    enum class Kind { Atom, String, Nil, List };
    Kind kind = Kind::Nil;
    std::string text;          // Atom and String
    std::vector<Value> items;  // List

    static Value atom(std::string t) { return {Kind::Atom, std::move(t), {}}; }
    static Value string(std::string t) { return {Kind::String, std::move(t), {}}; }
    static Value nil() { return {}; }
    static Value list(std::vector<Value> v) { return {Kind::List, {}, std::move(v)}; }

    bool is_atom() const { return kind == Kind::Atom; }
    bool is_string() const { return kind == Kind::String; }
    bool is_nil() const { return kind == Kind::Nil; }
    bool is_list() const { return kind == Kind::List; }
    // Atom or string: something with text.
    bool is_text() const { return kind == Kind::Atom || kind == Kind::String; }
    bool operator==(const Value&) const = default;
};

enum class Status { Ok, No, Bad, Preauth, Bye };

struct Response {
    enum class Kind { Continuation, Tagged, Untagged };
    Kind kind = Kind::Untagged;
    std::string tag;  // Tagged only

    // Status responses (every tagged one, and untagged OK/NO/BAD/PREAUTH/BYE).
    std::optional<Status> status;
    std::string code;              // response code name in upper case ("UIDVALIDITY"), "" without one
    std::vector<Value> code_args;  // what follows the code name inside the brackets
    std::string text;              // human-readable text; a continuation's text
    std::string full_text;         // all after the status word, the code included

    // Untagged data: "* 12 EXISTS", "* 3 FETCH (...)", "* SEARCH 1 2", "* LIST ...".
    std::optional<std::uint32_t> number;
    std::string name;  // upper case ("FETCH", "SEARCH", "VANISHED", ...)
    std::vector<Value> data;
};

// A mailbox name as sent (modified UTF-7: "&" opens UTF-16 in base64 with "," for "/"
// up to "-", "&-" is "&") in UTF-8, for display; commands keep the name as sent. A
// name that does not decode is returned as it is.
std::string decode_mailbox_name(std::string_view name);

// Finds where the first complete response of a growing read buffer ends: a line
// whose literals ({n} at a line end, followed by n bytes) are all complete. Scanning
// resumes where the last call stopped, so a large response is looked at once.
class Framer {
public:
    explicit Framer(std::size_t max_response = std::size_t{256} << 20, std::size_t max_line = std::size_t{32} << 20)
        : max_(max_response), max_line_(max_line) {}
    // 0 while the response is incomplete, else its length with the line end. An error
    // when the response grows past the limit, or its text outside literals past the
    // line limit.
    Result<std::size_t> scan(std::string_view buffer);
    // Call after the caller took a complete response off the front of the buffer.
    void reset();

private:
    std::size_t max_;
    std::size_t max_line_;
    std::size_t line_bytes_ = 0;
    std::size_t pos_ = 0;
    std::size_t literal_end_ = 0;
    bool in_quote_ = false;
    bool escaped_ = false;
};

// Parses one complete response as the Framer delimits it (line end included or not).
Result<Response> parse_response(std::string_view frame);

// Parses a run of values (tests and the fuzz target use it for lists alone).
Result<std::vector<Value>> parse_values(std::string_view text);

std::string_view status_name(Status s);  // "Ok", "No", "Bad", "Preauth", "Bye"

}  // namespace provider::gmail::imap
