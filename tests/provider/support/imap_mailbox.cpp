/*
 * Answers IMAP command lines from a list of messages held in memory. A line first meets the queued
 * failures, then the queued extra text, and only then is parsed and dispatched by its verb;
 * search, fetch and store build their reply with "$" standing for the tag, which on_line fills in
 * at the end. Message changes draw numbers from one rising counter, which is what a later
 * CHANGEDSINCE fetch compares against. Public methods lock mu_ and the private helpers run with it
 * already held, so a helper that called a public method would deadlock.
 */
#include "support/imap_mailbox.h"

#include <fmt/format.h>

#include <algorithm>

#include "provider/base64.h"
#include "provider/gmail/imap_codec.h"

namespace imap_test {

namespace codec = provider::gmail::imap;

namespace {

// The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The count is in bytes and the data follows the line break unescaped, so line breaks and quotes
// inside it need no care: "abc" becomes {3}, CRLF, abc.
std::string literal(const std::string& bytes) { return fmt::format("{{{}}}\r\n{}", bytes.size(), bytes); }

std::string q(const std::string& s) { return codec::quoted_string(s).value(); }

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

MailMessage make_message(std::uint64_t msgid, std::uint64_t thrid, std::string subject, std::string from,
                         std::vector<std::string> labels, bool seen, std::string body) {
    MailMessage m;
    m.msgid = msgid;
    m.thrid = thrid;
    m.labels = std::move(labels);
    if (seen) m.flags.insert("\\Seen");
    m.header = fmt::format("From: {}\r\nTo: me@example.com\r\nSubject: {}\r\nMessage-ID: <{}@example.com>\r\n\r\n",
                           from, subject, msgid);
    m.body = std::move(body);
    return m;
}

// A new connection starts with no folder selected and no login half done, whatever state the last
// one ended in. Queued failures and extras are kept, so a test can queue them before the client
// reconnects.
Reply Mailbox::on_connect() {
    std::lock_guard lock(mu_);
    selected_ = false;
    in_auth_ = false;
    if (sasl_ir)
        return {"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2 X-GM-EXT-1] Gimap ready for requests from "
                "127.0.0.1\r\n"};
    return {"* OK Gimap ready for requests from 127.0.0.1\r\n"};
}

// UIDs only rise and new messages go to the end, which keeps messages_ in ascending UID order. The
// first message added to a fresh mailbox gets UID 1 and modseq 101.
std::uint32_t Mailbox::add(MailMessage m) {
    std::lock_guard lock(mu_);
    m.uid = next_uid_++;
    m.modseq = ++modseq_;
    messages_.push_back(std::move(m));
    return messages_.back().uid;
}

// Messages of the thread that lack the label keep their modseq. With `touch`, each changed message
// gets a number of its own.
void Mailbox::remove_label(std::uint64_t thrid, const std::string& label, bool touch) {
    std::lock_guard lock(mu_);
    for (auto& m : messages_) {
        if (m.thrid != thrid) continue;
        auto it = std::find(m.labels.begin(), m.labels.end(), label);
        if (it == m.labels.end()) continue;
        m.labels.erase(it);
        if (touch) m.modseq = ++modseq_;
    }
}

// The counter moves, but no remaining message carries the new number: a CHANGEDSINCE fetch shows
// nothing of the removal, and a client can notice it only by comparing UIDs. The removed UIDs are
// not handed out again.
void Mailbox::expunge_thread(std::uint64_t thrid) {
    std::lock_guard lock(mu_);
    std::erase_if(messages_, [&](const MailMessage& m) { return m.thrid == thrid; });
    ++modseq_;
}

// The messages keep their UIDs, and a client sees the new value in the answer to its next SELECT.
void Mailbox::set_uid_validity(std::uint32_t v) {
    std::lock_guard lock(mu_);
    uid_validity_ = v;
}

void Mailbox::set_mailboxes(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    mailboxes_ = std::move(names);
}

// "$" stays in the stored reply because the tag is known only when the command arrives. Entries
// with the same prefix are used up one per command, in the order they were queued.
void Mailbox::fail_next(std::string prefix, Reply reply) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(std::move(prefix), std::move(reply));
}

void Mailbox::also_send(std::string prefix, std::string untagged) {
    std::lock_guard lock(mu_);
    extras_.emplace_back(std::move(prefix), std::move(untagged));
}

void Mailbox::take_away_selection() {
    std::lock_guard lock(mu_);
    selected_ = false;
}

// Returns a copy, so the caller can read it after the lock is gone while the server thread changes
// the mailbox.
std::optional<MailMessage> Mailbox::find(std::uint64_t msgid) const {
    std::lock_guard lock(mu_);
    for (auto& m : messages_)
        if (m.msgid == msgid) return m;
    return std::nullopt;
}

std::uint64_t Mailbox::highest_modseq() const {
    std::lock_guard lock(mu_);
    return modseq_;
}

std::uint32_t Mailbox::uid_validity() const {
    std::lock_guard lock(mu_);
    return uid_validity_;
}

Reply Mailbox::on_line(const std::string& line) {
    std::lock_guard lock(mu_);
    // Decides a login from the base64 answer, whether it came on the AUTHENTICATE line or on a
    // line of its own. An answer that does not decode becomes an empty string and is refused.
    auto login = [&](const std::string& answer) -> Reply {
        auto decoded = provider::base64::decode(answer).value_or("");
        // The literal is split after \x01 because a hex escape takes every hex digit that follows,
        // and the "a" of "auth" is one. The two closing \x01 bytes make the token match to its
        // end, so a longer token with the same beginning is refused.
        if (decoded.find("\x01"
                         "auth=Bearer " +
                         token + "\x01\x01") != std::string::npos)
            return {fill_tag("$ OK me@example.com authenticated (Success)\r\n", tag_)};
        return {fill_tag("$ NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n", tag_)};
    };
    // The line after a bare AUTHENTICATE is the answer itself and has no tag. It must be taken
    // before tag_ is set, so that the reply carries the tag of the AUTHENTICATE command. The flag
    // is cleared first, so after a refused login the next line is a command again.
    if (in_auth_) {
        in_auth_ = false;
        return login(line);
    }
    tag_ = tag_of(line);
    std::string cmd = command_of(line);
    // Runs before parsing, so a command failed this way changes nothing: a failed SELECT leaves
    // the selection as it was. The reply is built before the erase, which invalidates the
    // iterator.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (cmd.rfind(it->first, 0) == 0) {
            Reply r{fill_tag(it->second.bytes, tag_), it->second.after};
            failures_.erase(it);
            return r;
        }
    }
    // Only the first matching entry is taken. It is sent with the replies that reach the end of
    // this method; the AUTHENTICATE branches return before that.
    std::string extra;
    for (auto it = extras_.begin(); it != extras_.end(); ++it) {
        if (cmd.rfind(it->first, 0) == 0) {
            extra = it->second;
            extras_.erase(it);
            break;
        }
    }
    auto vals = codec::parse_values(cmd);
    if (!vals || vals->empty() || !(*vals)[0].is_atom()) return {fill_tag("$ BAD Could not parse command\r\n", tag_)};
    std::string verb = upper((*vals)[0].text);
    std::string reply;
    if (verb == "AUTHENTICATE") {
        // A third value is the initial response: it is checked at once, or refused when the
        // greeting did not offer SASL-IR. Without one, the "+" line asks for the answer and
        // in_auth_ routes the next line to login.
        if (vals->size() >= 3 && (*vals)[2].is_atom()) {
            if (!sasl_ir) return {fill_tag("$ BAD Initial response not offered\r\n", tag_)};
            return login((*vals)[2].text);
        }
        in_auth_ = true;
        return {"+ \r\n"};
    } else if (verb == "SELECT") {
        // Any name is accepted, and a missing one counts as empty, which selects all mail.
        selected_ = true;
        reply = select(vals->size() >= 2 ? (*vals)[1].text : std::string());
    } else if (verb == "UID" && !selected_) {
        // This test stands before the general UID branch, so no search, fetch or store runs
        // without a selected folder.
        reply = "$ BAD Command received in Invalid state.\r\n";
    } else if (verb == "LIST") {
        for (auto& n : mailboxes_) reply += fmt::format("* LIST (\\HasNoChildren) \"/\" {}\r\n", q(n));
        reply += "$ OK Success\r\n";
    } else if (verb == "UID" && vals->size() >= 2) {
        std::string sub = upper((*vals)[1].text);
        // Position 4 is just past "UID ", so the search finds the space after the subcommand: "UID
        // FETCH 1:* (FLAGS)" leaves "1:* (FLAGS)".
        std::string rest = cmd.substr(cmd.find(' ', 4) + 1);
        if (sub == "SEARCH")
            reply = search(rest);
        else if (sub == "FETCH")
            reply = fetch(rest);
        else if (sub == "STORE")
            reply = store(rest);
        else
            reply = "$ BAD Unknown command\r\n";
    } else if (verb == "NOOP" || verb == "LOGOUT") {
        reply = "$ OK Success\r\n";
    } else {
        reply = "$ BAD Unknown command\r\n";
    }
    return {fill_tag(extra + reply, tag_)};
}

// With trash_outside_all_mail off, a trashed message is in both folders; with it on, only in the
// trash.
bool Mailbox::in_folder(const MailMessage& m) const {
    const bool trashed = has(m.labels, "\\Trash");
    if (trash_selected_) return trashed;
    return !(trashed && trash_outside_all_mail);
}

std::string Mailbox::select(const std::string& name) {
    // Must be set before the count below, because in_folder reads it. Later searches, fetches and
    // stores use it too, until the next SELECT.
    trash_selected_ = name == "[Gmail]/Trash";
    const auto exists =
        std::count_if(messages_.begin(), messages_.end(), [&](const MailMessage& m) { return in_folder(m); });
    std::string r = "* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $NotPhishing $Phishing)\r\n";
    r += "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $NotPhishing $Phishing \\*)] Flags "
         "permitted.\r\n";
    r += fmt::format("* OK [UIDVALIDITY {}] UIDs valid.\r\n", uid_validity_);
    r += fmt::format("* {} EXISTS\r\n* 0 RECENT\r\n", exists);
    r += fmt::format("* OK [UIDNEXT {}] Predicted next UID.\r\n", next_uid_);
    // The mailbox-wide counter, the same number highest_modseq() returns. A client that keeps it
    // can pass it to CHANGEDSINCE later and get just the messages changed after this point.
    r += fmt::format("* OK [HIGHESTMODSEQ {}]\r\n", modseq_);
    r += "$ OK [READ-WRITE] [Gmail]/All Mail selected. (Success)\r\n";
    return r;
}

namespace {

// One search key, or OR of two, or a parenthesised list of keys that must all hold.
struct Criterion {
    // parse_criterion also sets "BAD-RAW", for an X-GM-RAW text this model does not know.
    std::string key;  // "ALL", "X-GM-THRID", "X-GM-MSGID", "X-GM-RAW", "OR", "AND"
    // The value after an X-GM key; empty for "ALL", "OR" and "AND".
    std::string arg;
    std::vector<Criterion> children;
};

// Reads one criterion from position `i` and leaves `i` just past it; false when values run out or
// a key is unknown. OR comes before its two operands, so "OR X-GM-THRID 5 X-GM-THRID 6" takes
// value 0, then 1 and 2, then 3 and 4, and ends with `i` at 5. An operand may itself be an OR or a
// list.
bool parse_criterion(const std::vector<codec::Value>& vals, std::size_t& i, Criterion& out) {
    if (i >= vals.size()) return false;
    const auto& v = vals[i++];
    if (v.is_list()) {
        out.key = "AND";
        // A list has its own values and so its own index; `i` has already moved past the list as a
        // whole.
        std::size_t j = 0;
        while (j < v.items.size()) {
            Criterion c;
            if (!parse_criterion(v.items, j, c)) return false;
            out.children.push_back(std::move(c));
        }
        return !out.children.empty();
    }
    out.key = upper(v.text);
    if (out.key == "ALL") return true;
    if (out.key == "OR") {
        out.children.resize(2);
        // The left side of && runs first and moves `i`, so the second operand starts where the
        // first one ended.
        return parse_criterion(vals, i, out.children[0]) && parse_criterion(vals, i, out.children[1]);
    }
    if (out.key != "X-GM-THRID" && out.key != "X-GM-MSGID" && out.key != "X-GM-RAW") return false;
    if (i >= vals.size()) return false;
    out.arg = vals[i++].text;
    if (out.key == "X-GM-RAW") {
        static const char* known[] = {"in:inbox", "is:starred", "is:important", "in:sent", "in:spam", "in:trash"};
        bool ok = out.arg.rfind("label:", 0) == 0;
        for (auto* k : known) ok = ok || out.arg == k;
        // Marked instead of returning false: the syntax is right and only the text is unknown, and
        // search() answers the two cases with different errors.
        if (!ok) out.key = "BAD-RAW";
    }
    return true;
}

// Walks the whole tree, so an unknown text is found even in an OR branch that matches() might not
// evaluate.
bool bad_raw(const Criterion& c) {
    if (c.key == "BAD-RAW") return true;
    for (auto& child : c.children)
        if (bad_raw(child)) return true;
    return false;
}

// Expects a tree that parse_criterion accepted and bad_raw cleared: OR then has both children, and
// what falls through to the end is a known raw text. Ids are compared as decimal text, so "007"
// does not match 7.
bool matches(const Criterion& c, const MailMessage& m) {
    if (c.key == "ALL") return true;
    if (c.key == "OR") return matches(c.children[0], m) || matches(c.children[1], m);
    if (c.key == "AND") {
        for (auto& child : c.children)
            if (!matches(child, m)) return false;
        return true;
    }
    if (c.key == "X-GM-THRID") return std::to_string(m.thrid) == c.arg;
    if (c.key == "X-GM-MSGID") return std::to_string(m.msgid) == c.arg;
    const std::string& a = c.arg;
    if (a == "in:inbox") return has(m.labels, "\\Inbox");
    if (a == "is:starred") return m.flags.count("\\Flagged") > 0;
    if (a == "is:important") return has(m.labels, "\\Important");
    if (a == "in:sent") return has(m.labels, "\\Sent");
    if (a == "in:spam") return has(m.labels, "\\Spam");
    if (a == "in:trash") return has(m.labels, "\\Trash");
    // Drops the six characters of "label:", so "label:Work" looks for the label "Work", with case
    // counting.
    return has(m.labels, a.substr(6));  // label:
}

}  // namespace

std::string Mailbox::search(const std::string& criteria) {
    auto vals = codec::parse_values(criteria);
    if (!vals || vals->empty()) return "$ BAD Could not parse command\r\n";
    Criterion all;
    // Keys written side by side must all hold, so they become children of one AND.
    all.key = "AND";
    for (std::size_t i = 0; i < vals->size();) {
        Criterion c;
        if (!parse_criterion(*vals, i, c)) return "$ BAD Could not parse command\r\n";
        all.children.push_back(std::move(c));
    }
    if (bad_raw(all)) return "$ BAD Invalid search text\r\n";
    // UIDs come out in ascending order, as in "* SEARCH 2 5"; with no match the line is a bare "*
    // SEARCH".
    std::string out = "* SEARCH";
    for (auto& m : messages_)
        if (in_folder(m) && matches(all, m)) out += " " + std::to_string(m.uid);
    return out + "\r\n$ OK SEARCH completed (Success)\r\n";
}

std::string Mailbox::fetch_row(std::size_t index, const std::vector<std::string>& items, bool with_modseq) {
    const MailMessage& m = messages_[index];
    std::vector<std::string> parts = {"UID " + std::to_string(m.uid)};
    for (auto& raw : items) {
        std::string item = upper(raw);
        // The UID already leads every row, so asking for it must not add it twice. An item that no
        // branch below knows is left out of the row.
        if (item == "UID") continue;
        if (item == "X-GM-MSGID") {
            parts.push_back("X-GM-MSGID " + std::to_string(m.msgid));
        } else if (item == "X-GM-THRID") {
            parts.push_back("X-GM-THRID " + std::to_string(m.thrid));
        } else if (item == "X-GM-LABELS") {
            std::string labels;
            for (auto& l : m.labels) labels += (labels.empty() ? "" : " ") + q(l);
            parts.push_back("X-GM-LABELS (" + labels + ")");
        } else if (item == "FLAGS") {
            std::string flags;
            for (auto& f : m.flags) flags += (flags.empty() ? "" : " ") + f;
            parts.push_back("FLAGS (" + flags + ")");
        } else if (item == "INTERNALDATE") {
            parts.push_back("INTERNALDATE " + q(m.internal_date));
        } else if (item == "BODYSTRUCTURE") {
            parts.push_back("BODYSTRUCTURE " +
                            (m.bodystructure.empty()
                                 ? fmt::format("(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" {} 1 NIL "
                                               "NIL NIL NIL)",
                                               m.body.size())
                                 : m.bodystructure));
        } else if (item == "BODY.PEEK[HEADER]") {
            // The answer names the section without ".PEEK", as IMAP replies do. This branch comes
            // before the general one, which would look for "HEADER" among the sections.
            parts.push_back("BODY[HEADER] " + literal(m.header));
        } else if (item.rfind("BODY.PEEK[", 0) == 0 && item.back() == ']') {
            // Cut from `raw` to keep the client's spelling. The 11 characters taken off are
            // "BODY.PEEK[" and "]": "BODY.PEEK[1.2]" has 14, which leaves the 3 of "1.2".
            std::string section = raw.substr(10, raw.size() - 11);
            std::string data;
            // A section set by the test wins. `body` stands in for part 1 only when the message
            // has no structure of its own, and any other section is NIL.
            if (auto it = m.sections.find(section); it != m.sections.end())
                data = literal(it->second);
            else if (m.bodystructure.empty() && section == "1")
                data = literal(m.body);
            else
                data = "NIL";
            parts.push_back("BODY[" + section + "] " + data);
        }
    }
    if (with_modseq) parts.push_back(fmt::format("MODSEQ ({})", m.modseq));
    std::string row;
    for (auto& p : parts) row += (row.empty() ? "" : " ") + p;
    return fmt::format("* {} FETCH ({})\r\n", index + 1, row);
}

std::string Mailbox::fetch(const std::string& args) {
    auto vals = codec::parse_values(args);
    if (!vals || vals->size() < 2 || !(*vals)[0].is_atom()) return "$ BAD Could not parse command\r\n";
    auto set = codec::parse_sequence_set((*vals)[0].text);
    if (!set) return "$ BAD Invalid sequence set\r\n";
    std::vector<std::string> items;
    // The items may be a parenthesised list or a single bare name.
    if ((*vals)[1].is_list()) {
        for (auto& v : (*vals)[1].items) items.push_back(v.text);
    } else {
        items.push_back((*vals)[1].text);
    }
    // Stays empty without a CHANGEDSINCE list in third place; the fetch then returns every message
    // in the set, without MODSEQ.
    std::optional<std::uint64_t> since;
    if (vals->size() >= 3 && (*vals)[2].is_list() && (*vals)[2].items.size() >= 2 &&
        upper((*vals)[2].items[0].text) == "CHANGEDSINCE")
        since = codec::parse_u64((*vals)[2].items[1].text);
    std::string out;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        if (!set->contains(messages_[i].uid) || !in_folder(messages_[i])) continue;
        // Strictly newer: with CHANGEDSINCE 105 a message at 105 is skipped and one at 106 is
        // reported.
        if (since && messages_[i].modseq <= *since) continue;
        out += fetch_row(i, items, since.has_value());
    }
    return out + "$ OK Success\r\n";
}

std::string Mailbox::store(const std::string& args) {
    auto vals = codec::parse_values(args);
    if (!vals || vals->size() < 3 || !(*vals)[0].is_atom() || !(*vals)[2].is_list())
        return "$ BAD Could not parse command\r\n";
    auto set = codec::parse_sequence_set((*vals)[0].text);
    if (!set) return "$ BAD Invalid sequence set\r\n";
    std::string op = upper((*vals)[1].text);
    std::string out;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        auto& m = messages_[i];
        if (!set->contains(m.uid) || !in_folder(m)) continue;
        // `op` is the same for every value, so an unknown one returns at the first value, before
        // any message has changed.
        for (auto& v : (*vals)[2].items) {
            if (op == "+FLAGS") {
                m.flags.insert(v.text);
            } else if (op == "-FLAGS") {
                m.flags.erase(v.text);
            } else if (op == "+X-GM-LABELS") {
                // Adding a label the message already has must not list it twice.
                if (!has(m.labels, v.text)) m.labels.push_back(v.text);
            } else if (op == "-X-GM-LABELS") {
                std::erase(m.labels, v.text);
            } else {
                return "$ BAD Invalid STORE item\r\n";
            }
        }
        // Moves even when the flag or label was already as asked, so the client's own STORE turns
        // up in its next CHANGEDSINCE fetch. With the counter at 103, a STORE on two messages
        // gives them 104 and 105.
        m.modseq = ++modseq_;
        out += fetch_row(i, {"FLAGS"}, true);
    }
    return out + "$ OK Success\r\n";
}

}  // namespace imap_test
