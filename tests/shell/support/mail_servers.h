#pragma once
// The whole program in an offscreen window, signed in to one account whose services
// all run on loopback: the IMAP server with its mailbox model, the SMTP peer, the
// identity service and the calendar service, trusted through a bundle of the test CAs.
// The program boots as it does for a user who signed in earlier (an account row in the
// store file under its own home, a token file), keys go to the window as the platform
// sends them, and its clock is the test's.

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"
#include "store/outbox.h"
#include "support/imap_mailbox.h"
#include "support/imap_server.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "kit/application.h"

namespace shell_test {

inline constexpr const char* kEmail = "me@example.com";

// Points HOME somewhere else while it lives: the program finds its store file and
// preferences there.
class OwnHome {
public:
    explicit OwnHome(const std::filesystem::path& home);
    ~OwnHome();
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    std::string old_;
};

class LiveMail : public ::testing::Test {
protected:
    // Mailbox messages added before start() are what the first sync finds.
    explicit LiveMail(test_support::smtp::Server::Options smtp_options = {kEmail, "ya29.token"});
    ~LiveMail() override;

    // Boots the program and waits for the account's first sync to be listed.
    void start();
    // What start() boots: the home as an earlier run left it (the account row in the
    // store file, its token file), and the program with its update recording what it
    // receives (app(), received()).
    kit::Program<app::App, app::Message> program();
    // The state update last saw; null before its first message.
    app::App* state() const { return state_; }

    app::App& app() { return *state_; }
    QWidget* window() const;
    std::int64_t now() const { return clock_->load(); }
    void advance(std::int64_t seconds) { clock_->fetch_add(seconds); }

    // Keys on the main window. `key` takes a lower-case letter or digit.
    void key(char c, Qt::KeyboardModifiers mods = Qt::NoModifier);
    void enter(Qt::KeyboardModifiers mods = Qt::NoModifier);
    void escape();
    void type(const QString& text);
    // Down the list with j to the thread, then Enter; waits for the reader to show its
    // messages.
    void open(const char* thread, std::size_t messages);

    // Turns the event loop until `done` holds; false when `ms` passed first.
    bool wait(const std::function<bool()>& done, int ms = 5000);
    // How many messages of this name update has received so far.
    std::size_t received(std::string_view name) const;
    // Ctrl+R, then waits for the pass's drain and sync to end and the list read after it to come back.
    void sync_now();

    // The outbox rows, oldest first, due or not.
    std::vector<store::outbox::OutboxEntry> outbox();
    std::vector<core::types::Thread> stored(const std::optional<std::string>& label);
    // The client lines the IMAP server has received, without tags, starting with `prefix`.
    std::vector<std::string> imap_commands(std::string_view prefix) const;
    // The texts the window shows, in layout order.
    std::vector<std::string> shown_texts();

    test_support::TempDir dir;
    OwnHome home{dir.path() / "home"};
    std::shared_ptr<imap_test::Mailbox> box = std::make_shared<imap_test::Mailbox>();
    imap_test::ImapServer imap{box};
    test_support::smtp::Server smtp;
    test_support::IdentityFake idp;
    test_support::CalendarFake calendar;

private:
    std::shared_ptr<std::atomic<std::int64_t>> clock_ = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
    std::unique_ptr<kit::Application> application_;
    app::App* state_ = nullptr;
    std::shared_ptr<std::vector<std::string>> seen_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace shell_test
