#pragma once
// A mailbox model behind the test IMAP server: messages with UIDs, the mail service's
// message and thread ids and labels, flags and modification sequences, in one
// all-mail folder with its UIDVALIDITY. It understands the commands the client sends
// (XOAUTH2 with or without an initial response, SELECT, UID SEARCH with OR, UID FETCH
// with CHANGEDSINCE, UID STORE, LIST), so a test can change the mailbox between passes
// and check what the next one returns. Like a real server it refuses message commands
// while no folder is selected; one connection at a time is assumed.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/imap_server.h"

namespace imap_test {

struct MailMessage {
    std::uint32_t uid = 0;  // set by add()
    std::uint64_t msgid = 0;
    std::uint64_t thrid = 0;
    std::vector<std::string> labels;  // as the service writes them: "\\Inbox", "Work"
    std::set<std::string> flags;      // "\\Seen", "\\Flagged"
    std::uint64_t modseq = 0;         // set by add() and every change
    std::string internal_date = "01-Jan-2024 10:00:00 +0000";
    std::string header;  // the header block, ending with an empty line
    std::string body;    // the text of a single text/plain part
    // A structure of its own, with the bytes of its sections; empty means one
    // text/plain part holding `body`.
    std::string bodystructure;
    std::map<std::string, std::string> sections;
};

// A message with the usual headers.
MailMessage make_message(std::uint64_t msgid, std::uint64_t thrid, std::string subject, std::string from,
                         std::vector<std::string> labels, bool seen = true, std::string body = "Hello.\r\n");

class Mailbox : public Responder {
public:
    Reply on_connect() override;
    Reply on_line(const std::string& line) override;

    // Changes between passes. Each bumps the modification sequence of what it touches.
    std::uint32_t add(MailMessage m);
    // `touch` false changes the labels without a new modification sequence, as a
    // change the incremental fetch does not report.
    void remove_label(std::uint64_t thrid, const std::string& label, bool touch = true);
    void expunge_thread(std::uint64_t thrid);
    void set_uid_validity(std::uint32_t v);
    void set_mailboxes(std::vector<std::string> names);
    // Answers the next command starting with `prefix` (after its tag) with `reply`
    // instead; "$" becomes the tag.
    void fail_next(std::string prefix, Reply reply);
    // Puts `untagged` in front of the answer to the next command starting with `prefix`.
    void also_send(std::string prefix, std::string untagged);
    // The folder is no longer selected, as when the server closed it: message commands
    // are refused until the next SELECT.
    void take_away_selection();
    // Whether the greeting offers SASL-IR (a login with its answer in the first line).
    bool sasl_ir = true;
    // Whether trashed mail leaves the all-mail folder, as the service keeps it: then
    // only a SELECT of "[Gmail]/Trash" finds it. That folder holds the trashed mail
    // either way; every other name selects all mail.
    bool trash_outside_all_mail = false;

    std::optional<MailMessage> find(std::uint64_t msgid) const;
    std::uint64_t highest_modseq() const;
    std::uint32_t uid_validity() const;
    std::string token = "ya29.token";

private:
    std::string select(const std::string& name);
    bool in_folder(const MailMessage& m) const;
    std::string search(const std::string& criteria);
    std::string fetch(const std::string& args);
    std::string store(const std::string& args);
    std::string fetch_row(std::size_t index, const std::vector<std::string>& items, bool with_modseq);

    mutable std::mutex mu_;
    std::vector<MailMessage> messages_;  // ascending UIDs
    std::uint32_t uid_validity_ = 1;
    std::uint32_t next_uid_ = 1;
    std::uint64_t modseq_ = 100;
    std::vector<std::string> mailboxes_ = {"INBOX", "[Gmail]", "[Gmail]/All Mail"};
    std::string tag_;
    bool in_auth_ = false;
    std::vector<std::pair<std::string, Reply>> failures_;
    std::vector<std::pair<std::string, std::string>> extras_;
    bool selected_ = false;
    bool trash_selected_ = false;
};

}  // namespace imap_test
