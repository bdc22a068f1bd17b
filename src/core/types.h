#pragma once
// The plain records of mail that every subsystem passes around, and their JSON forms
// inside database rows. Writing is compact, keys in declared order, absent values as
// null; the byte form is part of the database format.

#include "error/error.h"
#include "core/json.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace core::types {

// A distinct text id type; in JSON a plain string.
template <class Tag>
struct Id {
    std::string value;

    Id() = default;
    explicit Id(std::string v) : value(std::move(v)) {}
    explicit Id(const char* v) : value(v) {}

    const std::string& str() const { return value; }
    bool empty() const { return value.empty(); }
    auto operator<=>(const Id&) const = default;
    bool operator==(const Id&) const = default;
};

using AccountId = Id<struct AccountIdTag>;
using ThreadId = Id<struct ThreadIdTag>;
using MessageId = Id<struct MessageIdTag>;
using LabelId = Id<struct LabelIdTag>;

// Seconds since 1970-01-01 00:00 UTC.
using Time = std::int64_t;

struct Address {
    std::optional<std::string> name;
    std::string email;

    static Address with_name(std::string name, std::string email) { return Address{std::move(name), std::move(email)}; }
    bool operator==(const Address&) const = default;
};

// The addresses of a thread, packed in one block: a whole mailbox's list holds one of
// these per thread, and a vector of addresses costs a block per entry and two more per
// long name and e-mail. Reads give Address values; two are equal when their sequences
// of addresses are.
class People {
public:
    // Walks the block, giving each address by value.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = Address;
        using difference_type = std::ptrdiff_t;
        using reference = Address;
        // Holds the address that `->` reaches.
        struct pointer {
            Address address;
            const Address* operator->() const { return &address; }
        };

        iterator() = default;
        Address operator*() const;
        pointer operator->() const { return pointer{**this}; }
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator&) const = default;

    private:
        friend class People;
        explicit iterator(const char* at) : at_(at) {}
        const char* at_ = nullptr;
    };
    using const_iterator = iterator;
    using value_type = Address;
    using size_type = std::size_t;

    People() = default;
    People(const std::vector<Address>& list);  // NOLINT: a vector of addresses stands for its people
    People(std::initializer_list<Address> list);

    void push_back(const Address& a);
    void clear() { bytes_.clear(); }

    std::size_t size() const;
    bool empty() const { return bytes_.empty(); }
    iterator begin() const;
    iterator end() const { return iterator(bytes_.data() + bytes_.size()); }
    // The first address; the list is not empty.
    Address front() const { return *begin(); }
    // Address `i`, found by walking from the start; i < size().
    Address operator[](std::size_t i) const;
    std::vector<Address> to_vector() const;

    // The packed block, for measuring what the list holds.
    const std::string& packed() const { return bytes_; }

    bool operator==(const People&) const = default;

private:
    // Nothing for no one; else the number of addresses, then per address the name's
    // length plus one (0 for no name) and the name's bytes, then the e-mail's length and
    // its bytes. Each number in 7-bit groups, low group first, the high bit set on all but
    // the last. One sequence has one form, so equal blocks are equal lists.
    std::string bytes_;
};

struct Attachment {
    std::string id;  // section path inside its message ("1.2")
    std::string filename;
    std::string mime_type;
    std::uint64_t size = 0;
    bool operator==(const Attachment&) const = default;
};

struct Account {
    AccountId id;
    std::string email;
    std::string display_name;
    bool operator==(const Account&) const = default;
};

enum class LabelKind { System = 0, User = 1 };

struct Label {
    LabelId id;
    std::string name;
    LabelKind kind = LabelKind::System;
    bool operator==(const Label&) const = default;
};

struct Message {
    MessageId id;
    ThreadId thread_id;
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::string subject;
    std::string snippet;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    Time date = 0;
    bool unread = false;
    bool starred = false;
    std::vector<LabelId> label_ids;
    std::vector<Attachment> attachments;
    std::optional<std::string> rfc822_message_id;
    // The message ids ("<id>") of its References and In-Reply-To headers, in header
    // order; empty when the header is absent.
    std::vector<std::string> references;
    std::vector<std::string> in_reply_to;
    bool operator==(const Message&) const = default;
};

// A list of message ids (References, In-Reply-To) keeps at most this many: a header
// crafted to be long cannot grow the store or the replies to it without bound.
inline constexpr std::size_t kMaxReferences = 50;

// `ids` cut to kMaxReferences: the first, which names the start of the thread, and the
// latest ones, which name the messages closest to the next reply.
std::vector<std::string> bounded_references(std::vector<std::string> ids);

struct Thread {
    AccountId account_id;
    ThreadId id;
    std::string subject;
    std::string snippet;
    People participants;
    std::int64_t message_count = 0;
    Time last_message_date = 0;
    bool unread = false;
    bool starred = false;
    std::vector<LabelId> label_ids;
    std::vector<Message> messages;  // empty in list results
    bool operator==(const Thread&) const = default;
};

struct Todo {
    std::string id;  // "todo:{creation ms}"
    std::string title;
    std::string notes;
    bool done = false;
    std::optional<Time> due_date;  // 00:00 local time of the due day
    Time created_at = 0;
    std::optional<Time> completed_at;
    std::optional<ThreadId> source_thread_id;
    bool operator==(const Todo&) const = default;
};

struct TodoSuggestion {
    std::string title;
    std::string notes;
    std::optional<Time> due_date;
    std::optional<ThreadId> source_thread_id;
    bool operator==(const TodoSuggestion&) const = default;
};

enum class HideKind { Snoozed = 0, Actioned = 1, Dismissed = 2 };

struct ThreadState {
    HideKind kind = HideKind::Snoozed;
    std::optional<Time> snooze_until;  // present for Snoozed
    bool operator==(const ThreadState&) const = default;
};

// Every account, or one.
struct AccountScope {
    std::optional<AccountId> one;  // absent: all accounts

    static AccountScope all() { return {}; }
    static AccountScope of(AccountId id) { return AccountScope{std::move(id)}; }
    bool is_all() const { return !one.has_value(); }
    bool operator==(const AccountScope&) const = default;
};

// JSON forms of the row columns.
std::string to_json(const Address& a);
std::string to_json(const std::vector<Address>& list);
// The same text as the vector of the same addresses.
std::string to_json(const People& people);
std::string to_json(const std::vector<Attachment>& list);
std::string to_json(const std::vector<LabelId>& list);
std::string to_json(const std::vector<std::string>& list);

Result<Address> address_from_json(std::string_view text);
Result<std::vector<Address>> addresses_from_json(std::string_view text);
Result<std::vector<Attachment>> attachments_from_json(std::string_view text);
Result<std::vector<LabelId>> label_ids_from_json(std::string_view text);
Result<std::vector<std::string>> strings_from_json(std::string_view text);

// Decoders for the JSON layer (core/json.h), so records that hold these can be read
// with json::decode and json::read_record.
template <class Tag>
Result<void> decode(const json::Value& v, Id<Tag>& out) {
    return json::decode(v, out.value);
}
Result<void> decode(const json::Value& v, Address& out);
Result<void> decode(const json::Value& v, Attachment& out);

}  // namespace core::types

template <class Tag>
struct std::hash<core::types::Id<Tag>> {
    std::size_t operator()(const core::types::Id<Tag>& id) const noexcept { return std::hash<std::string>{}(id.value); }
};
