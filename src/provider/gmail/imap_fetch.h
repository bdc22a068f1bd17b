#pragma once
// FETCH responses flattened into rows, and BODYSTRUCTURE turned into a flat list of
// leaves with their IMAP section paths. Pure: values in, values out.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "provider/gmail/imap_codec.h"

namespace provider::gmail::imap {

// One leaf of a message's MIME structure.
struct BodyPart {
    std::string section;     // "1", "2", "1.2"; the only part of a single-part message is "1"
    std::string media_type;  // lower case
    std::string subtype;     // lower case
    std::optional<std::string> charset;
    std::string encoding;
    std::optional<std::string> filename;
    std::uint32_t size = 0;
    bool is_attachment = false;
    bool operator==(const BodyPart&) const = default;
};

// One FETCH response. Each field keeps the last attribute of its kind.
struct RawFetch {
    std::optional<std::uint64_t> thread_id;   // X-GM-THRID
    std::optional<std::uint64_t> message_id;  // X-GM-MSGID
    std::optional<std::uint64_t> modseq;      // MODSEQ
    std::vector<std::string> flags;           // FLAGS, as sent ("\Seen")
    std::vector<std::string> labels;          // X-GM-LABELS, as sent
    std::optional<std::string> internal_date;
    std::optional<std::string> body;             // BODY[section], RFC822 or RFC822.HEADER, whichever came last
    // Every BODY[section] that carried data, by the text between the brackets ("1",
    // "1.2", "HEADER"), in arrival order; for a fetch of several sections at once.
    std::vector<std::pair<std::string, std::string>> sections;
    std::optional<std::vector<BodyPart>> parts;  // from BODYSTRUCTURE
    std::optional<std::uint32_t> uid;
    std::uint32_t seq = 0;
};

using Params = std::vector<std::pair<std::string, std::string>>;

struct Disposition {
    std::string type;
    Params params;
};

// A parsed BODYSTRUCTURE (or BODY) value.
struct BodyStructure {
    enum class Kind { Basic, Text, Message, Multipart };
    Kind kind = Kind::Basic;
    std::string type;  // as sent; "multipart" for a multipart
    std::string subtype;
    Params params;
    std::optional<Disposition> disposition;
    std::string encoding;  // single parts
    std::uint32_t size = 0;
    std::vector<BodyStructure> children;  // multipart only; an encapsulated message is not descended into
};

std::optional<BodyStructure> parse_bodystructure(const Value& v);

// One BodyPart per leaf, appended to `out`; children of a multipart are numbered from
// 1, "prefix.n" below a prefix.
void walk_bodystructure(const BodyStructure& body, const std::string& prefix, std::vector<BodyPart>& out);

// The leaf rules: lower-cased type, charset, file name, attachment or body.
BodyPart leaf(const std::string& type, const std::string& subtype, const Params& params,
              const std::optional<Disposition>& disposition, const std::string& encoding, std::uint32_t size,
              std::string section);

// Flattens the attribute list of "* seq FETCH (...)" into a row. Never fails: what it
// cannot read it leaves out.
RawFetch raw_from_attrs(std::uint32_t seq, const std::vector<Value>& attrs);

}  // namespace provider::gmail::imap
