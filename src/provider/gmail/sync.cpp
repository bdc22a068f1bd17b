#include "provider/gmail/sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <span>

#include "core/html.h"
#include "core/text.h"
#include "provider/gmail/parse.h"

// Arguments of awaited calls are named objects throughout this file: named, not a temporary inside co_await
// (cmake/Compiler.cmake).

namespace provider::gmail {

using core::AppError;
using core::types::Label;
using core::types::LabelId;
using core::types::LabelKind;
using core::types::Message;
using core::types::Thread;

namespace sync {

namespace {

std::vector<Message> to_messages(const std::vector<imap::RawFetch>& rows) {
    std::vector<Message> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        auto m = parse::message_from_row(r);
        if (m) out.push_back(std::move(*m));
    }
    return out;
}

std::vector<std::uint32_t> newest(std::vector<std::uint32_t> uids, std::size_t limit) {
    std::sort(uids.begin(), uids.end());
    if (uids.size() > limit) uids.erase(uids.begin(), uids.end() - std::ptrdiff_t(limit));
    return uids;
}

std::optional<std::uint64_t> parse_number(std::string_view s, std::uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = std::uint64_t(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// "UID FETCH {set} ({items})" for each piece of the UID list.
std::vector<imap::UidCommand> fetch_commands(const std::vector<std::uint32_t>& uids, std::string_view items) {
    std::vector<imap::UidCommand> out;
    for (auto& set : imap::SequenceSet::of(uids).pieces(kMaxUidSetBytes))
        out.push_back(imap::UidCommand::fetch(std::move(set), std::string(items)));
    return out;
}

// Fills the bodies of a whole message from its text parts, as the structure lists
// them: the first plain and the first HTML text that decode, a plain text made from
// the HTML when there is none, and the snippet from the plain text. `data_of(section)`
// gives a part's fetched bytes, or nothing when the server sent none.
template <class DataOf>
Result<void> fill_bodies(Message& m, const std::vector<imap::BodyPart>& text_parts, DataOf data_of) {
    for (auto& part : text_parts) {
        if (!imap::is_section_path(part.section))
            return AppError::parse(fmt::format("bad body section {}", part.section));
        const std::string* raw = data_of(part.section);
        if (!raw) return AppError::provider(fmt::format("no data for body section {}", part.section));
        auto text = parse::decode_text_part(part, *raw);
        if (!text) continue;
        auto& slot = part.subtype == "html" ? m.body_html : m.body_text;
        if (!slot) slot = std::move(*text);
    }
    if (!m.body_text && m.body_html) {
        std::string plain = core::html::to_text(*m.body_html);
        if (!core::text::trim(plain).empty()) m.body_text = std::move(plain);
    }
    if (m.snippet.empty() && m.body_text) m.snippet = snippet_of(*m.body_text);
    return {};
}

// The parts of a message whose text is its body: plain or HTML text, not attachments.
std::vector<imap::BodyPart> text_parts_of(const imap::RawFetch& row) {
    std::vector<imap::BodyPart> out;
    if (!row.parts) return out;
    for (auto& part : *row.parts) {
        if (part.is_attachment || part.media_type != "text" || (part.subtype != "plain" && part.subtype != "html"))
            continue;
        out.push_back(part);
    }
    return out;
}

// Refreshes one thread into `out`: its thread, or its id among the removed ones when
// none of its messages is left.
asio::awaitable<Result<void>> refresh_thread(ImapConn& conn, std::uint64_t id, MailSyncResult& out) {
    CORE_CO_TRY(messages, co_await fetch_thread_meta(conn, id));
    if (messages.empty())
        out.removed.emplace_back(std::to_string(id));
    else
        out.threads.push_back(parse::build_thread(std::to_string(id), std::move(messages)));
    co_return Result<void>{};
}

// The inbox thread set as the thread ids a result carries.
std::vector<core::types::ThreadId> inbox_ids(const std::set<std::uint64_t>& inbox) {
    std::vector<core::types::ThreadId> out;
    out.reserve(inbox.size());
    for (auto id : inbox) out.emplace_back(std::to_string(id));
    return out;
}

}  // namespace

std::optional<std::string> cursor_of(const imap::MailboxStatus& status) {
    if (!status.uid_validity || !status.highest_modseq) return std::nullopt;
    return fmt::format("{}:{}", *status.uid_validity, *status.highest_modseq);
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> parse_cursor(std::string_view cursor) {
    auto colon = cursor.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto validity = parse_number(cursor.substr(0, colon), 0xFFFFFFFFull);
    auto modseq = parse_number(cursor.substr(colon + 1), ~std::uint64_t{0});
    if (!validity || !modseq) return std::nullopt;
    return std::pair{std::uint32_t(*validity), *modseq};
}

std::optional<std::uint64_t> parse_id(std::string_view text) { return parse_number(text, ~std::uint64_t{0}); }

std::string snippet_of(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    bool pending_space = false;
    bool cut = false;
    for (std::size_t i = 0; i < text.size();) {
        auto ch = core::text::decode_utf8(text, i);
        if (ch.valid && core::text::is_white_space(ch.cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) {
                if (chars == 160) {
                    cut = true;
                    break;
                }
                out.push_back(' ');
                ++chars;
                pending_space = false;
            }
            if (chars == 160) {
                cut = true;
                break;
            }
            out.append(text.substr(i, ch.len));
            ++chars;
        }
        i += ch.len;
    }
    if (cut) out += "\xE2\x80\xA6";
    return out;
}

std::vector<Thread> group_into_threads(std::vector<Message> messages) {
    std::map<std::string, std::vector<Message>> by_id;
    std::vector<std::string> order;
    for (auto& m : messages) {
        auto& list = by_id[m.thread_id.value];
        if (list.empty()) order.push_back(m.thread_id.value);
        list.push_back(std::move(m));
    }
    std::vector<Thread> out;
    out.reserve(order.size());
    for (auto& id : order) out.push_back(parse::build_thread(id, std::move(by_id[id])));
    return out;
}

asio::awaitable<Result<std::vector<imap::RawFetch>>> fetch_uids(ImapConn& conn, const std::vector<std::uint32_t>& uids,
                                                                std::string items) {
    std::vector<imap::UidCommand> commands = fetch_commands(uids, items);
    CORE_CO_TRY(outs, co_await conn.run_uid_commands(std::move(commands)));
    std::vector<imap::RawFetch> rows;
    for (auto& o : outs)
        for (auto& r : o.fetches) rows.push_back(std::move(r));
    co_return rows;
}

asio::awaitable<Result<std::vector<Message>>> fetch_thread_meta(ImapConn& conn, std::uint64_t thread_id) {
    std::string query = fmt::format("X-GM-THRID {}", thread_id);
    CORE_CO_TRY(uids, co_await conn.uid_search(std::move(query)));
    if (uids.empty()) co_return std::vector<Message>{};
    std::string items(kMetaItems);
    CORE_CO_TRY(rows, co_await fetch_uids(conn, uids, std::move(items)));
    co_return to_messages(rows);
}

asio::awaitable<Result<std::set<std::uint64_t>>> fetch_inbox_thrids(ImapConn& conn) {
    std::string query(kInboxSearch);
    CORE_CO_TRY(uids, co_await conn.uid_search(std::move(query)));
    std::set<std::uint64_t> out;
    if (uids.empty()) co_return out;
    std::string items = "X-GM-THRID";
    CORE_CO_TRY(rows, co_await fetch_uids(conn, uids, std::move(items)));
    for (auto& r : rows)
        if (r.thread_id) out.insert(*r.thread_id);
    co_return out;
}

asio::awaitable<Result<MailSyncResult>> backfill(ImapConn& conn, std::size_t limit, std::set<std::uint64_t>& inbox) {
    // The SELECT and the inbox search in one write; the one search serves both the
    // inbox thread set and the choice of the newest messages.
    std::string query(kInboxSearch);
    CORE_CO_TRY(found, co_await conn.search_all_mail(std::move(query), true));
    MailSyncResult out;
    if (found.status) out.cursor = cursor_of(*found.status);
    if (found.uids.empty()) {
        inbox.clear();
        out.inbox.emplace();
        co_return out;
    }
    auto kept = newest(found.uids, limit);
    // The thread ids of the whole inbox and the headers of the kept messages, in
    // flight together.
    std::vector<imap::UidCommand> commands = fetch_commands(found.uids, "X-GM-THRID");
    const std::size_t scan = commands.size();
    for (auto& c : fetch_commands(kept, kMetaItems)) commands.push_back(std::move(c));
    CORE_CO_TRY(outs, co_await conn.run_uid_commands(std::move(commands)));
    std::set<std::uint64_t> current;
    std::vector<imap::RawFetch> rows;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        for (auto& r : outs[i].fetches) {
            if (i < scan) {
                if (r.thread_id) current.insert(*r.thread_id);
            } else {
                rows.push_back(std::move(r));
            }
        }
    }
    inbox = std::move(current);
    out.inbox = inbox_ids(inbox);
    out.threads = group_into_threads(to_messages(rows));
    co_return out;
}

asio::awaitable<Result<MailSyncResult>> incremental(ImapConn& conn, std::uint32_t uid_validity, std::uint64_t modseq,
                                                    std::size_t limit, std::set<std::uint64_t>& inbox) {
    CORE_CO_TRY(status, co_await conn.select_all_mail());
    if (!status.uid_validity || *status.uid_validity != uid_validity) {
        co_return co_await backfill(conn, limit, inbox);
    }
    MailSyncResult out;
    out.cursor = cursor_of(status);
    std::set<std::uint64_t> handled;
    if (status.exists > 0) {
        imap::UidCommand command =
            imap::UidCommand::fetch(imap::SequenceSet::from(1), "X-GM-THRID", fmt::format("CHANGEDSINCE {}", modseq));
        CORE_CO_TRY(changed, co_await conn.run_uid_command(std::move(command)));
        std::set<std::uint64_t> ids;
        for (auto& r : changed.fetches)
            if (r.thread_id) ids.insert(*r.thread_id);
        for (auto id : ids) {
            handled.insert(id);
            CORE_CO_TRY_VOID(co_await refresh_thread(conn, id, out));
        }
    }
    CORE_CO_TRY(current, co_await fetch_inbox_thrids(conn));
    for (auto id : inbox) {
        if (current.count(id) || handled.count(id)) continue;
        CORE_CO_TRY_VOID(co_await refresh_thread(conn, id, out));
    }
    inbox = std::move(current);
    out.inbox = inbox_ids(inbox);
    co_return out;
}

asio::awaitable<Result<MailSyncResult>> run_sync(ImapConn& conn, std::optional<std::string> cursor, std::size_t limit,
                                                 std::set<std::uint64_t>& inbox) {
    auto parsed = cursor ? parse_cursor(*cursor) : std::nullopt;
    if (!parsed) co_return co_await backfill(conn, limit, inbox);
    co_return co_await incremental(conn, parsed->first, parsed->second, limit, inbox);
}

// ---- Labels, threads, bodies, attachments ------------------------------------

asio::awaitable<Result<std::vector<Label>>> list_labels(ImapConn& conn) {
    static const std::pair<const char*, const char*> kSystem[] = {
        {"INBOX", "Inbox"},  {"STARRED", "Starred"}, {"IMPORTANT", "Important"}, {"SENT", "Sent"},
        {"DRAFT", "Drafts"}, {"SPAM", "Spam"},       {"TRASH", "Trash"},
    };
    std::vector<Label> out;
    for (auto& [id, name] : kSystem) out.push_back(Label{LabelId(id), name, LabelKind::System});
    CORE_CO_TRY(names, co_await conn.list_mailboxes());
    for (auto& n : names) {
        if (core::text::ascii_lower(n) == "inbox" || n.starts_with("[Gmail]")) continue;
        out.push_back(Label{LabelId(n), imap::decode_mailbox_name(n), LabelKind::User});
    }
    co_return out;
}

asio::awaitable<Result<std::vector<Thread>>> list_threads(ImapConn& conn, std::optional<LabelId> label,
                                                          std::size_t limit) {
    std::string query;
    std::string id = label ? label->value : "INBOX";
    if (id == "INBOX")
        query = kInboxSearch;
    else if (id == "STARRED")
        query = "X-GM-RAW \"is:starred\"";
    else if (id == "IMPORTANT")
        query = "X-GM-RAW \"is:important\"";
    else if (id == "SENT")
        query = "X-GM-RAW \"in:sent\"";
    else if (id == "SPAM")
        query = "X-GM-RAW \"in:spam\"";
    else if (id == "TRASH")
        query = "X-GM-RAW \"in:trash\"";
    else {
        auto text = imap::quoted_string("label:" + id);
        if (!text) {
            // Refused before the search, but after the folder is selected, as before.
            CORE_CO_TRY_VOID(co_await conn.ensure_all_mail());
            co_return text.error();
        }
        query = "X-GM-RAW " + *text;
    }
    CORE_CO_TRY(found, co_await conn.search_all_mail(std::move(query)));
    auto kept = newest(std::move(found.uids), limit);
    if (kept.empty()) co_return std::vector<Thread>{};
    std::string items(kMetaItems);
    CORE_CO_TRY(rows, co_await fetch_uids(conn, kept, std::move(items)));
    co_return group_into_threads(to_messages(rows));
}

asio::awaitable<Result<std::string>> fetch_part(ImapConn& conn, std::uint32_t uid, const std::string& section) {
    // Only a section path goes inside the brackets.
    if (!imap::is_section_path(section)) co_return AppError::parse(fmt::format("bad body section {}", section));
    imap::SequenceSet set = imap::SequenceSet::of({uid});
    std::string items = fmt::format("BODY.PEEK[{}]", section);
    CORE_CO_TRY(rows, co_await conn.uid_fetch(std::move(set), std::move(items)));
    for (auto& r : rows)
        if (r.body) co_return std::move(*r.body);
    co_return AppError::provider(fmt::format("no data for body section {}", section));
}

std::string thread_search(const std::vector<std::uint64_t>& ids) {
    if (ids.size() == 1) return fmt::format("X-GM-THRID {}", ids[0]);
    auto mid = ids.begin() + std::ptrdiff_t(ids.size() / 2);
    return fmt::format("OR {} {}", thread_search({ids.begin(), mid}), thread_search({mid, ids.end()}));
}

namespace {

// A message of a batch on its way to being whole.
struct Whole {
    std::uint64_t thread = 0;
    std::uint32_t uid = 0;
    Result<Message> message;
    std::vector<imap::BodyPart> text_parts;
};

// The messages of one batch of threads: `got` receives every asked id, with its
// messages in UID order or the first error among them.
asio::awaitable<Result<void>> fetch_batch(ImapConn& conn, const std::vector<std::uint64_t>& ids,
                                          std::map<std::uint64_t, Result<std::vector<Message>>>& got) {
    std::string query = thread_search(ids);
    CORE_CO_TRY(found, co_await conn.search_all_mail(std::move(query)));
    const std::set<std::uint64_t> asked(ids.begin(), ids.end());
    for (auto id : ids) got.insert_or_assign(id, std::vector<Message>{});
    if (found.uids.empty()) co_return Result<void>{};

    // Ids, structure and headers of every message, all in flight together.
    CORE_CO_TRY(rows, co_await fetch_uids(conn, found.uids, std::string(kFullItems)));
    // The first row of each UID, of an asked thread; in UID order.
    std::map<std::uint32_t, const imap::RawFetch*> by_uid;
    for (auto& r : rows)
        if (r.uid && r.thread_id && asked.count(*r.thread_id)) by_uid.emplace(*r.uid, &r);
    std::vector<Whole> wholes;
    wholes.reserve(by_uid.size());
    for (auto& [uid, row] : by_uid)
        wholes.push_back(Whole{*row->thread_id, uid, parse::message_from_row(*row), text_parts_of(*row)});

    // The text parts: one command per distinct set of sections (and per size budget).
    std::map<std::string, std::vector<const Whole*>> by_sections;
    std::vector<std::string> order;
    for (auto& w : wholes) {
        if (!w.message) continue;
        std::string key;
        for (auto& p : w.text_parts) {
            if (!imap::is_section_path(p.section)) continue;
            key += fmt::format("BODY.PEEK[{}] ", p.section);
        }
        if (key.empty()) continue;
        key.pop_back();
        auto& list = by_sections[key];
        if (list.empty()) order.push_back(key);
        list.push_back(&w);
    }
    std::vector<imap::UidCommand> commands;
    for (auto& key : order) {
        std::vector<std::uint32_t> uids;
        std::uint64_t bytes = 0;
        auto flush = [&] {
            for (auto& c : fetch_commands(uids, key)) commands.push_back(std::move(c));
            uids.clear();
            bytes = 0;
        };
        for (auto* w : by_sections[key]) {
            std::uint64_t size = 0;
            for (auto& p : w->text_parts) size += p.size;
            if (!uids.empty() && bytes + size > kMaxPartBytes) flush();
            uids.push_back(w->uid);
            bytes += size;
        }
        if (!uids.empty()) flush();
    }
    std::map<std::uint32_t, std::vector<std::pair<std::string, std::string>>> data;
    if (!commands.empty()) {
        CORE_CO_TRY(outs, co_await conn.run_uid_commands(std::move(commands)));
        for (auto& o : outs)
            for (auto& r : o.fetches)
                if (r.uid)
                    for (auto& sec : r.sections) data[*r.uid].push_back(std::move(sec));
    }

    for (auto& w : wholes) {
        auto& slot = got.at(w.thread);
        if (!slot) continue;  // an earlier message of the thread failed
        if (!w.message) {
            slot = w.message.error();
            continue;
        }
        auto& sections = data[w.uid];
        auto data_of = [&](const std::string& section) -> const std::string* {
            for (auto& [name, bytes] : sections)
                if (name == section) return &bytes;  // the first that came
            return nullptr;
        };
        auto filled = fill_bodies(*w.message, w.text_parts, data_of);
        if (!filled) {
            slot = filled.error();
            continue;
        }
        slot->push_back(std::move(*w.message));
    }
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<std::vector<Result<Thread>>>> fetch_threads_full(ImapConn& conn,
                                                                        const std::vector<core::types::ThreadId>& ids) {
    std::vector<std::optional<std::uint64_t>> numbers;
    std::vector<std::uint64_t> distinct;
    std::set<std::uint64_t> seen;
    for (auto& id : ids) {
        numbers.push_back(parse_id(id.value));
        if (numbers.back() && seen.insert(*numbers.back()).second) distinct.push_back(*numbers.back());
    }
    std::map<std::uint64_t, Result<std::vector<Message>>> got;
    if (distinct.empty()) CORE_CO_TRY_VOID(co_await conn.ensure_all_mail());
    for (std::size_t i = 0; i < distinct.size(); i += kThreadBatch) {
        std::vector<std::uint64_t> batch(
            distinct.begin() + std::ptrdiff_t(i),
            distinct.begin() + std::ptrdiff_t(std::min(distinct.size(), i + kThreadBatch)));
        CORE_CO_TRY_VOID(co_await fetch_batch(conn, batch, got));
    }
    std::vector<Result<Thread>> out;
    out.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (!numbers[i]) {
            out.push_back(AppError::parse(fmt::format("bad thread id {}", ids[i].value)));
            continue;
        }
        auto& messages = got.at(*numbers[i]);
        if (!messages) {
            out.push_back(messages.error());
            continue;
        }
        out.push_back(parse::build_thread(ids[i].value, *messages));
    }
    co_return out;
}

asio::awaitable<Result<Thread>> fetch_thread_full(ImapConn& conn, const core::types::ThreadId& thread_id) {
    std::vector<core::types::ThreadId> one{thread_id};
    CORE_CO_TRY(threads, co_await fetch_threads_full(conn, one));
    co_return std::move(threads[0]);
}

asio::awaitable<Result<std::string>> fetch_attachment(ImapConn& conn, const core::types::MessageId& message_id,
                                                      const std::string& section) {
    auto id = parse_id(message_id.value);
    if (!id || !imap::is_section_path(section)) {
        // Refused before any search, after the folder is selected.
        CORE_CO_TRY_VOID(co_await conn.ensure_all_mail());
        if (!id) co_return AppError::parse(fmt::format("bad message id {}", message_id.value));
        co_return AppError::parse(fmt::format("bad body section {}", section));
    }
    std::string query = fmt::format("X-GM-MSGID {}", *id);
    CORE_CO_TRY(found, co_await conn.search_all_mail(std::move(query)));
    auto& uids = found.uids;
    if (uids.empty()) co_return AppError::provider(fmt::format("message {} not found", message_id.value));
    imap::SequenceSet set = imap::SequenceSet::of({uids.front()});
    std::string items = fmt::format("BODYSTRUCTURE BODY.PEEK[{}]", section);
    CORE_CO_TRY(rows, co_await conn.uid_fetch(std::move(set), std::move(items)));
    if (rows.empty()) co_return AppError::provider("attachment fetch returned nothing");
    auto& row = rows.front();
    std::string encoding = "base64";
    if (row.parts) {
        for (auto& p : *row.parts) {
            if (p.section == section) {
                encoding = p.encoding;
                break;
            }
        }
    }
    if (!row.body) co_return AppError::provider(fmt::format("no data for section {}", section));
    co_return parse::decode_attachment(encoding, *row.body);
}

}  // namespace sync

// ---- Label changes ----------------------------------------------------------

Result<void> LabelChange::classify(const std::string& label, bool add) {
    auto sys = [&](const char* value) { (add ? add_labels : remove_labels).push_back(value); };
    if (label == "INBOX") {
        sys("\\Inbox");
    } else if (label == "SPAM") {
        sys("\\Spam");
    } else if (label == "TRASH") {
        sys("\\Trash");
    } else if (label == "IMPORTANT") {
        sys("\\Important");
    } else if (label == "UNREAD") {
        (add ? remove_flags : add_flags).push_back("\\Seen");
    } else if (label == "STARRED") {
        (add ? add_flags : remove_flags).push_back("\\Flagged");
    } else if (label == "SENT" || label == "DRAFT") {
        // The service sets these itself.
    } else {
        CORE_TRY(q, imap::quoted_string(label));
        (add ? add_labels : remove_labels).push_back(std::move(q));
    }
    return {};
}

namespace {

// "X-GM-MSGID n" for one message, "OR a b" over the two halves for more.
std::string message_search(std::span<const std::uint64_t> ids) {
    if (ids.size() == 1) return fmt::format("X-GM-MSGID {}", ids[0]);
    const std::size_t mid = ids.size() / 2;
    return fmt::format("OR {} {}", message_search(ids.first(mid)), message_search(ids.subspan(mid)));
}

// One pipelined list: every STORE of the change goes out before the first answer is
// read, so a change costs one round trip however many operations and UID sets it holds.
// The server runs them in the order sent. In the trash folder the labels are added
// before any are taken away: a message that loses \Trash leaves that folder, and a later
// STORE there would miss it.
//
// So a refusal stops nothing already sent: the STOREs after a refused one in the same
// write have gone out too, and the server may have applied them (only the writes after
// that one stay unsent). The change still fails with the first refusal, and its retry
// sends every STORE again. That is safe because each one adds or removes a set of flags
// or labels: applying one twice changes nothing more than applying it once.
asio::awaitable<Result<void>> store_changes(ImapConn& conn, const std::vector<std::uint32_t>& uids,
                                            const LabelChange& change, bool in_trash = false) {
    const std::pair<const char*, const std::vector<std::string>*> stores[] = {
        {"-FLAGS", &change.remove_flags},
        {"+FLAGS", &change.add_flags},
        {in_trash ? "+X-GM-LABELS" : "-X-GM-LABELS", in_trash ? &change.add_labels : &change.remove_labels},
        {in_trash ? "-X-GM-LABELS" : "+X-GM-LABELS", in_trash ? &change.remove_labels : &change.add_labels},
    };
    auto sets = imap::SequenceSet::of(uids).pieces(sync::kMaxUidSetBytes);
    std::vector<imap::UidCommand> commands;
    for (auto& [op, values] : stores) {
        if (values->empty()) continue;
        std::string joined;
        for (auto& v : *values) joined += (joined.empty() ? "" : " ") + v;
        for (auto& set : sets) commands.push_back(imap::UidCommand::store(set, op, joined));
    }
    if (commands.empty()) co_return Result<void>{};
    // The untagged replies tell nothing the caller needs; only whether every command was done.
    auto replies = co_await conn.run_uid_commands(std::move(commands));
    if (!replies) co_return replies.error();
    co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<void>> apply_label_changes(ImapConn& conn, std::uint64_t thread_id,
                                                  const std::vector<LabelId>& add, const std::vector<LabelId>& remove,
                                                  const std::vector<std::uint64_t>& messages) {
    LabelChange change;
    for (auto& l : add) CORE_CO_TRY_VOID(change.classify(l.value, true));
    for (auto& l : remove) CORE_CO_TRY_VOID(change.classify(l.value, false));
    const std::string query = messages.empty() ? fmt::format("X-GM-THRID {}", thread_id) : message_search(messages);
    std::string all_mail_query = query;
    CORE_CO_TRY(found, co_await conn.search_all_mail(std::move(all_mail_query)));
    if (!found.uids.empty()) CORE_CO_TRY_VOID(co_await store_changes(conn, found.uids, change));
    const bool untrash = std::any_of(remove.begin(), remove.end(), [](const LabelId& l) { return l.value == "TRASH"; });
    if (!untrash) co_return Result<void>{};
    // Trashed mail may have left the all-mail folder: what is still in the trash folder
    // is changed there (the UIDs of that folder are its own).
    CORE_CO_TRY_VOID(co_await conn.select(std::string(sync::kTrash)));
    std::string trash_query = query;
    CORE_CO_TRY(in_trash, co_await conn.uid_search(std::move(trash_query)));
    if (!in_trash.empty()) CORE_CO_TRY_VOID(co_await store_changes(conn, in_trash, change, true));
    co_return Result<void>{};
}

}  // namespace provider::gmail
