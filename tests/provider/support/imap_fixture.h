#pragma once
// The IMAP tests' common ground: a mailbox model served over loopback TLS, a session
// logged in to it, and the commands the server saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "provider/gmail/imap.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"

namespace imap_test {

struct ImapFixture : ::testing::Test {
    std::shared_ptr<Mailbox> box = std::make_shared<Mailbox>();
    ImapServer server{box};

    // A session logged in as me@example.com; null (with a failure) when it could not.
    std::unique_ptr<provider::gmail::imap::ImapConn> connect() {
        auto c = run(provider::gmail::imap::ImapConn::connect(server.settings(), "me@example.com", box->token));
        EXPECT_TRUE(c.has_value()) << c.error().display();
        return c ? std::move(*c) : nullptr;
    }
    // A mark in the server's transcript, for commands(from).
    std::size_t mark() const { return server.lines().size(); }
    // The commands sent from the `from`-th line on, without tags.
    std::vector<std::string> commands(std::size_t from = 0) const {
        auto all = server.commands();
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end());
    }
};

}  // namespace imap_test
