#include "support/imap_mailbox.h"

#include <fmt/format.h>

#include <algorithm>

#include "provider/gmail/imap_codec.h"

namespace imap_test {

namespace codec = provider::gmail::imap;

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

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

Reply Mailbox::on_connect() { return {"* OK Gimap ready for requests from 127.0.0.1\r\n"}; }

std::uint32_t Mailbox::add(MailMessage m) {
    std::lock_guard lock(mu_);
    m.uid = next_uid_++;
    m.modseq = ++modseq_;
    messages_.push_back(std::move(m));
    return messages_.back().uid;
}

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

void Mailbox::expunge_thread(std::uint64_t thrid) {
    std::lock_guard lock(mu_);
    std::erase_if(messages_, [&](const MailMessage& m) { return m.thrid == thrid; });
    ++modseq_;
}

void Mailbox::set_uid_validity(std::uint32_t v) {
    std::lock_guard lock(mu_);
    uid_validity_ = v;
}

void Mailbox::set_mailboxes(std::vector<std::string> names) {
    std::lock_guard lock(mu_);
    mailboxes_ = std::move(names);
}

void Mailbox::fail_next(std::string prefix, Reply reply) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(std::move(prefix), std::move(reply));
}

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
    if (in_auth_) {
        in_auth_ = false;
        auto decoded = codec::base64_decode(line).value_or("");
        if (decoded.find("\x01"
                         "auth=Bearer " +
                         token + "\x01\x01") != std::string::npos)
            return {fill_tag("$ OK me@example.com authenticated (Success)\r\n", tag_)};
        return {fill_tag("$ NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n", tag_)};
    }
    tag_ = tag_of(line);
    std::string cmd = command_of(line);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (cmd.rfind(it->first, 0) == 0) {
            Reply r{fill_tag(it->second.bytes, tag_), it->second.after};
            failures_.erase(it);
            return r;
        }
    }
    auto vals = codec::parse_values(cmd);
    if (!vals || vals->empty() || !(*vals)[0].is_atom()) return {fill_tag("$ BAD Could not parse command\r\n", tag_)};
    std::string verb = upper((*vals)[0].text);
    std::string reply;
    if (verb == "AUTHENTICATE") {
        in_auth_ = true;
        return {"+ \r\n"};
    } else if (verb == "SELECT") {
        reply = select();
    } else if (verb == "LIST") {
        for (auto& n : mailboxes_) reply += fmt::format("* LIST (\\HasNoChildren) \"/\" {}\r\n", q(n));
        reply += "$ OK Success\r\n";
    } else if (verb == "UID" && vals->size() >= 2) {
        std::string sub = upper((*vals)[1].text);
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
    return {fill_tag(reply, tag_)};
}

std::string Mailbox::select() {
    std::string r = "* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $NotPhishing $Phishing)\r\n";
    r += "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen $NotPhishing $Phishing \\*)] Flags "
         "permitted.\r\n";
    r += fmt::format("* OK [UIDVALIDITY {}] UIDs valid.\r\n", uid_validity_);
    r += fmt::format("* {} EXISTS\r\n* 0 RECENT\r\n", messages_.size());
    r += fmt::format("* OK [UIDNEXT {}] Predicted next UID.\r\n", next_uid_);
    r += fmt::format("* OK [HIGHESTMODSEQ {}]\r\n", modseq_);
    r += "$ OK [READ-WRITE] [Gmail]/All Mail selected. (Success)\r\n";
    return r;
}

std::string Mailbox::search(const std::string& criteria) {
    auto vals = codec::parse_values(criteria);
    if (!vals || vals->size() < 1) return "$ BAD Could not parse command\r\n";
    std::string key = upper((*vals)[0].text);
    std::string arg = vals->size() > 1 ? (*vals)[1].text : "";
    std::string out = "* SEARCH";
    for (auto& m : messages_) {
        bool match = false;
        if (key == "ALL") {
            match = true;
        } else if (key == "X-GM-THRID") {
            match = std::to_string(m.thrid) == arg;
        } else if (key == "X-GM-MSGID") {
            match = std::to_string(m.msgid) == arg;
        } else if (key == "X-GM-RAW") {
            if (arg == "in:inbox")
                match = has(m.labels, "\\Inbox");
            else if (arg == "is:starred")
                match = m.flags.count("\\Flagged") > 0;
            else if (arg == "is:important")
                match = has(m.labels, "\\Important");
            else if (arg == "in:sent")
                match = has(m.labels, "\\Sent");
            else if (arg == "in:spam")
                match = has(m.labels, "\\Spam");
            else if (arg == "in:trash")
                match = has(m.labels, "\\Trash");
            else if (arg.rfind("label:", 0) == 0)
                match = has(m.labels, arg.substr(6));
            else
                return "$ BAD Invalid search text\r\n";
        } else {
            return "$ BAD Could not parse command\r\n";
        }
        if (match) out += " " + std::to_string(m.uid);
    }
    return out + "\r\n$ OK SEARCH completed (Success)\r\n";
}

std::string Mailbox::fetch_row(std::size_t index, const std::vector<std::string>& items, bool with_modseq) {
    const MailMessage& m = messages_[index];
    std::vector<std::string> parts = {"UID " + std::to_string(m.uid)};
    for (auto& raw : items) {
        std::string item = upper(raw);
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
            parts.push_back("BODY[HEADER] " + literal(m.header));
        } else if (item.rfind("BODY.PEEK[", 0) == 0 && item.back() == ']') {
            std::string section = raw.substr(10, raw.size() - 11);
            std::string data;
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
    if ((*vals)[1].is_list()) {
        for (auto& v : (*vals)[1].items) items.push_back(v.text);
    } else {
        items.push_back((*vals)[1].text);
    }
    std::optional<std::uint64_t> since;
    if (vals->size() >= 3 && (*vals)[2].is_list() && (*vals)[2].items.size() >= 2 &&
        upper((*vals)[2].items[0].text) == "CHANGEDSINCE")
        since = codec::parse_u64((*vals)[2].items[1].text);
    std::string out;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        if (!set->contains(messages_[i].uid)) continue;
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
        if (!set->contains(m.uid)) continue;
        for (auto& v : (*vals)[2].items) {
            if (op == "+FLAGS") {
                m.flags.insert(v.text);
            } else if (op == "-FLAGS") {
                m.flags.erase(v.text);
            } else if (op == "+X-GM-LABELS") {
                if (!has(m.labels, v.text)) m.labels.push_back(v.text);
            } else if (op == "-X-GM-LABELS") {
                std::erase(m.labels, v.text);
            } else {
                return "$ BAD Invalid STORE item\r\n";
            }
        }
        m.modseq = ++modseq_;
        out += fetch_row(i, {"FLAGS"}, true);
    }
    return out + "$ OK Success\r\n";
}

}  // namespace imap_test
