#pragma once
// FETCH rows into mail records: headers, addresses, dates, labels and flags,
// attachments; messages into threads; and the decoders of fetched part bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "error/error.h"
#include "provider/gmail/imap_fetch.h"

namespace provider::gmail::parse {

using core::Result;

// Sets GMime up once for the process; every user of GMime calls it first.
void ensure_gmime();

// Fails only with Parse "fetch row missing X-GM-MSGID".
Result<core::types::Message> message_from_row(const imap::RawFetch& row);

core::types::Thread build_thread(std::string thread_id, std::vector<core::types::Message> messages);

// Appends `label` unless an equal text is already there.
void push_label(std::vector<core::types::LabelId>& labels, std::string label);

// The text of a text part's fetched bytes, in UTF-8; absent when it does not decode.
std::optional<std::string> decode_text_part(const imap::BodyPart& part, std::string_view raw);

// The transfer-decoded bytes of a fetched attachment; `raw` itself when decoding fails.
std::string decode_attachment(std::string_view encoding, std::string_view raw);

// The mailboxes of a raw (not yet decoded) address header: encoded words in names are
// decoded after splitting, comments are not part of the address, a group gives its
// members, entries without an address are dropped.
std::vector<core::types::Address> parse_address_list(std::string_view value);
// The first of them.
std::optional<core::types::Address> parse_single_address(std::string_view text);

// One entry of an address list the user typed: the address ("a@b.org" or
// "Name <a@b.org>", the name quoted where it must be) when it is exactly one, else the
// entry as typed, trimmed, and not valid.
struct TypedRecipient {
    std::string text;
    bool valid = false;
};
// The entries of a typed list, split at the commas outside quoted names, comments and
// angle brackets, empty entries dropped; a group's members stand for the group.
std::vector<TypedRecipient> parse_typed_recipients(std::string_view text);

// The message ids of a raw References or In-Reply-To header, each as "<id>", in header
// order. Comments and quoted text between them are skipped, and so are the words of
// older mail programs and the commas some put between ids; an id that is empty, not
// closed, longer than kMaxMessageIdLength or holding anything but visible ASCII is
// dropped. At most core::types::kMaxReferences are kept (bounded_references).
inline constexpr std::size_t kMaxMessageIdLength = 250;
std::vector<std::string> parse_message_ids(std::string_view value);

// Seconds since 1970 of an INTERNALDATE ("17-Jul-1996 02:44:25 -0700"); 0 when it does
// not parse.
core::types::Time parse_internal_date(std::string_view text);

// The first value of each header of an RFC 5322 header block, unfolded and with
// RFC 2047 words decoded, looked up by name without regard to case.
class Headers {
public:
    explicit Headers(std::string_view block);
    std::optional<std::string> get(std::string_view name) const;
    // The value as written, only unfolded (encoded words left as they are).
    std::optional<std::string> raw(std::string_view name) const;

private:
    struct Field {
        std::string name, value, raw;
    };
    std::vector<Field> fields_;
};

}  // namespace provider::gmail::parse
