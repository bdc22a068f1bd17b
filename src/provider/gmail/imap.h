#pragma once
// One authenticated IMAP session over TLS: connect and XOAUTH2 login, SELECT of the
// all-mail folder with CONDSTORE, UID SEARCH / FETCH / STORE, LIST, and the mapping of
// the client's errors to AppError. One operation at a time; the account's connection
// slot (GmailProvider::imap) makes sure of that. Within an operation several commands
// may be in flight together (one write, their answers read in order), so that work
// which does not depend on an earlier answer costs no extra round trip. The session
// remembers which folder it has selected, and forgets it when the server says the
// folder was taken away.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "provider/gmail/imap_codec.h"
#include "provider/gmail/imap_fetch.h"
#include "provider/settings.h"

namespace provider::gmail::imap {

namespace asio = boost::asio;

// The folder every message operation selects.
inline constexpr std::string_view kAllMail = "[Gmail]/All Mail";

// The folder status of a SELECT.
struct MailboxStatus {
    std::vector<std::string> flags;
    std::uint32_t exists = 0;
    std::uint32_t recent = 0;
    std::optional<std::uint32_t> unseen;
    std::vector<std::string> permanent_flags;
    std::optional<std::uint32_t> uid_next;
    std::optional<std::uint32_t> uid_validity;
    std::optional<std::uint64_t> highest_modseq;
};

// What one collected command returned.
struct FetchOutcome {
    std::vector<RawFetch> fetches;        // untagged FETCH rows, in arrival order
    std::vector<std::uint32_t> vanished;  // UIDs of VANISHED responses, ranges expanded
};

// The SASL XOAUTH2 authenticator.
struct XOAuth2 {
    std::string email;
    std::string access_token;
    // "user={email}\x01auth=Bearer {token}\x01\x01"
    std::string response() const;
};

// A failure inside the client, before it becomes an AppError.
struct ImapError {
    enum class Kind { Io, Bad, No, ConnectionLost, Other };
    Kind kind = Kind::Other;
    std::string text;
    std::string code = {};  // a refusal's response code in upper case ("AUTHENTICATIONFAILED"), "" without one
};

// A refusal (NO) is a sign-in failure (Kind::Auth) when its response code says so; only
// a refusal without a code that names a cause is judged by its words.
core::AppError map_err(const ImapError& e);

// The TLS client configuration: TLS 1.2 or newer, peer verification against the
// settings' CA file or else the system's trust store. Built once per trust-anchor
// file and shared by every connection.
core::Result<std::shared_ptr<asio::ssl::context>> tls_config(const Settings& settings);

class ImapConn {
public:
    // TCP, TLS with the host name checked, the greeting, AUTHENTICATE XOAUTH2. The
    // connect steps share the settings' connect time-out; each later read or write
    // must make progress within the command time-out, and each command must end within
    // the command deadline, keep no more rows than the settings' cap and read no
    // longer response line than theirs.
    static asio::awaitable<core::Result<std::unique_ptr<ImapConn>>> connect(const Settings& settings, std::string email,
                                                                            std::string access_token);
    ~ImapConn();
    ImapConn(const ImapConn&) = delete;
    ImapConn& operator=(const ImapConn&) = delete;

    // SELECT "[Gmail]/All Mail" (CONDSTORE).
    asio::awaitable<core::Result<MailboxStatus>> select_all_mail();
    // The folder the session has selected; empty when none (a failed SELECT, or the
    // server closed it).
    std::optional<std::string> selected() const;
    // SELECT of the all-mail folder unless the session has it selected already.
    asio::awaitable<core::Result<void>> ensure_all_mail();
    // "UID SEARCH {query}" in the all-mail folder. A SELECT goes out first, in the same
    // write, when `reselect` is set or the folder is not selected; its status comes back
    // then. When the search was sent without a SELECT and fails because the server no
    // longer has the folder selected, the pair is sent again.
    struct FolderSearch {
        std::optional<MailboxStatus> status;  // set when a SELECT was sent
        std::vector<std::uint32_t> uids;      // ascending, each once
    };
    asio::awaitable<core::Result<FolderSearch>> search_all_mail(std::string query, bool reselect = false);
    // SELECT of any folder, its name written as a quoted string.
    asio::awaitable<core::Result<MailboxStatus>> select(std::string mailbox);
    // "UID SEARCH {query}": the UIDs ascending, each once.
    asio::awaitable<core::Result<std::vector<std::uint32_t>>> uid_search(std::string query);
    // Sends one UID FETCH or UID STORE and collects its FETCH and VANISHED responses.
    // Only rows whose UID lies in the command's set are kept; a FETCH the server sends on
    // its own about another message is dropped.
    asio::awaitable<core::Result<FetchOutcome>> run_uid_command(UidCommand command);
    // Several such commands in flight together, the outcomes in command order; each
    // tagged answer belongs to the command of its tag. The first failure (in command
    // order) fails them all, after every answer of that write has been read; no outcome
    // is returned then and no later write goes out. The commands go out in writes of
    // bounded size.
    asio::awaitable<core::Result<std::vector<FetchOutcome>>> run_uid_commands(std::vector<UidCommand> commands);
    // "UID FETCH {uids} ({items})".
    asio::awaitable<core::Result<std::vector<RawFetch>>> uid_fetch(SequenceSet uids, std::string items);
    // LIST "" "*": the mailbox names in response order.
    asio::awaitable<core::Result<std::vector<std::string>>> list_mailboxes();
    // Whether the session lost step with the server (a transport failure, a time-out,
    // an answer past a cap) and must not be used again.
    bool broken() const;

    // What the server announced in its greeting (upper case), empty when it announced
    // nothing.
    const std::vector<std::string>& greeting_capabilities() const;

    struct Impl;

private:
    explicit ImapConn(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace provider::gmail::imap
