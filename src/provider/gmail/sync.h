#pragma once
// What the mail provider does on an IMAP session: the sync pass (first load of the
// inbox, and the incremental pass from the stored cursor), thread metadata, the
// inbox scan, grouping into threads, previews; labels, threads of a label, a whole
// thread with its bodies, one attachment, and label changes. Everything here runs
// on a session whose slot the caller holds.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.h"
#include "error/error.h"
#include "provider/gmail/imap.h"
#include "provider/provider.h"

namespace provider::gmail {

using imap::ImapConn;

namespace sync {

// A first load keeps this many inbox messages, the newest.
inline constexpr std::size_t kBackfillLimit = 200;
// Ids, labels, flags, date and the header block, without setting \Seen.
inline constexpr std::string_view kMetaItems =
    "UID X-GM-MSGID X-GM-THRID X-GM-LABELS FLAGS INTERNALDATE BODY.PEEK[HEADER]";
inline constexpr std::string_view kInboxSearch = "X-GM-RAW \"in:inbox\"";
// Where the service keeps trashed mail.
inline constexpr std::string_view kTrash = "[Gmail]/Trash";
// UID sets go out in pieces of at most this many bytes per command.
inline constexpr std::size_t kMaxUidSetBytes = 4000;
// Ids, labels, flags, date, the MIME structure and the header block of whole messages.
inline constexpr std::string_view kFullItems =
    "UID X-GM-MSGID X-GM-THRID X-GM-LABELS FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER]";
// Whole threads are fetched together in batches of at most this many.
inline constexpr std::size_t kThreadBatch = 100;
// The text parts one command fetches add up to at most this many bytes, as the
// structure gives their sizes (a single larger message goes alone).
inline constexpr std::uint64_t kMaxPartBytes = std::uint64_t{8} << 20;

asio::awaitable<Result<MailSyncResult>> run_sync(ImapConn& conn, std::optional<std::string> cursor, std::size_t limit,
                                                 std::set<std::uint64_t>& inbox);
asio::awaitable<Result<MailSyncResult>> incremental(ImapConn& conn, std::uint32_t uid_validity, std::uint64_t modseq,
                                                    std::size_t limit, std::set<std::uint64_t>& inbox);
asio::awaitable<Result<MailSyncResult>> backfill(ImapConn& conn, std::size_t limit, std::set<std::uint64_t>& inbox);

// Every message of one thread, headers and flags only.
asio::awaitable<Result<std::vector<core::types::Message>>> fetch_thread_meta(ImapConn& conn, std::uint64_t thread_id);
// The thread ids of every message in the inbox.
asio::awaitable<Result<std::set<std::uint64_t>>> fetch_inbox_thrids(ImapConn& conn);

// One thread per distinct thread id, in order of each thread's first message.
std::vector<core::types::Thread> group_into_threads(std::vector<core::types::Message> messages);
// White space runs as one space; at most 160 characters, else 160 and "…".
std::string snippet_of(std::string_view text);
// "{uidvalidity}:{highestmodseq}" when the folder reports both.
std::optional<std::string> cursor_of(const imap::MailboxStatus& status);
std::optional<std::pair<std::uint32_t, std::uint64_t>> parse_cursor(std::string_view cursor);
// A thread or message id: an optional "+" and decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_id(std::string_view text);

// UID FETCH of a UID list, sent in pieces when the set is long (the pieces in flight
// together); the rows in order.
asio::awaitable<Result<std::vector<imap::RawFetch>>> fetch_uids(ImapConn& conn, const std::vector<std::uint32_t>& uids,
                                                                std::string items);

// The seven system labels, then the account's own mailboxes.
asio::awaitable<Result<std::vector<core::types::Label>>> list_labels(ImapConn& conn);
// Threads of the newest `limit` messages of a label (the inbox without one).
asio::awaitable<Result<std::vector<core::types::Thread>>> list_threads(ImapConn& conn,
                                                                       std::optional<core::types::LabelId> label,
                                                                       std::size_t limit);
// One thread with the bodies of its messages.
asio::awaitable<Result<core::types::Thread>> fetch_thread_full(ImapConn& conn, const core::types::ThreadId& thread_id);
// Many threads with their bodies, in few round trips: per batch one UID SEARCH for
// all of them, one FETCH of ids, structure and headers, and one FETCH per distinct set
// of text sections, the FETCHes in flight together. One entry per asked id, in the
// asked order, each the thread fetch_thread_full gives for it or that thread's own
// error; a failing command fails the whole call and nothing is returned.
asio::awaitable<Result<std::vector<Result<core::types::Thread>>>> fetch_threads_full(
    ImapConn& conn, const std::vector<core::types::ThreadId>& thread_ids);
// The search for the messages of several threads: "X-GM-THRID n" for one, "OR a b"
// over the two halves for more, so the nesting stays shallow. Not for an empty list.
std::string thread_search(const std::vector<std::uint64_t>& thread_ids);
// The bytes of one body section of a message.
asio::awaitable<Result<std::string>> fetch_part(ImapConn& conn, std::uint32_t uid, const std::string& section);
// The decoded bytes of one attachment.
asio::awaitable<Result<std::string>> fetch_attachment(ImapConn& conn, const core::types::MessageId& message_id,
                                                      const std::string& section);

}  // namespace sync

// The IMAP changes that one label change becomes.
struct LabelChange {
    std::vector<std::string> add_labels;  // X-GM-LABELS values
    std::vector<std::string> remove_labels;
    std::vector<std::string> add_flags;  // IMAP flags
    std::vector<std::string> remove_flags;

    // Appends the IMAP form of adding (or removing) one label. Fails for a user label
    // that cannot be written as a quoted string.
    Result<void> classify(const std::string& label, bool add);
};

// STOREs on every message of the thread, or on the listed messages of it only (ids as
// sync::parse_id reads them): -FLAGS, +FLAGS, -X-GM-LABELS, +X-GM-LABELS, each only when
// it has values, all of one folder in flight together. Selects the folder itself. A
// change that takes TRASH away also looks in the trash folder, where the service keeps
// trashed mail out of the all-mail folder.
asio::awaitable<Result<void>> apply_label_changes(ImapConn& conn, std::uint64_t thread_id,
                                                  const std::vector<core::types::LabelId>& add,
                                                  const std::vector<core::types::LabelId>& remove,
                                                  const std::vector<std::uint64_t>& message_ids = {});

}  // namespace provider::gmail
