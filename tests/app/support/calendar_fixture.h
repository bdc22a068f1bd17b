#pragma once
// What the application-core tests share: running a task's work to its messages, an App
// on a real store file with a pinned clock and zone, and a calendar provider that
// records its calls and answers from scripted results.

#include <gtest/gtest.h>

#include <any>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace app_test {

namespace asio = boost::asio;

// The messages a task sends, in order: every action that runs work is run to its end
// on the runtime; widget operations and window actions send nothing and are counted.
struct Ran {
    std::vector<app::Message> messages;
    std::size_t operations = 0;
};

inline Ran run_all(app::Task task) {
    Ran out;
    std::mutex m;
    kit::detail::Sink sink{[&](std::any msg) {
        std::lock_guard lock(m);
        out.messages.push_back(std::any_cast<app::Message>(std::move(msg)));
        return true;
    }};
    for (auto& a : task.actions()) {
        using K = kit::detail::Action::Kind;
        if (a.kind == K::Run) {
            platform::runtime::block_on(a.run(sink));
        } else if (a.kind == K::Emit) {
            out.messages.push_back(std::any_cast<app::Message>(a.message));
        } else {
            ++out.operations;
        }
    }
    return out;
}

// Runs the task and hands its messages to update; returns the follow-up work unrun.
inline app::Task step(app::App& app, app::Task task) {
    std::vector<app::Task> next;
    for (auto& m : run_all(std::move(task)).messages) next.push_back(app.update(std::move(m)));
    return app::Task::batch(std::move(next));
}

// Runs the task and hands every message it sends back to update, until nothing more
// is sent (to at most `rounds` generations).
inline void settle(app::App& app, app::Task task, int rounds = 4) {
    for (int i = 0; i < rounds && !task.is_none(); ++i) {
        auto ran = run_all(std::move(task));
        std::vector<app::Task> next;
        for (auto& m : ran.messages) next.push_back(app.update(std::move(m)));
        task = app::Task::batch(std::move(next));
    }
}

template <class T>
const T* find(const Ran& r) {
    for (const auto& m : r.messages)
        if (const T* x = std::get_if<T>(&m)) return x;
    return nullptr;
}

inline store::Store open_store(const test_support::TempDir& dir) {
    auto s = store::Store::open(dir.path() / "ternik.db");
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
}

// A calendar provider with scripted answers that records every call.
class FakeCalendar : public provider::calendar::CalendarProvider {
public:
    struct Call {
        std::string op;
        std::string calendar_id;
        std::optional<std::string> token;  // sync token, or the event / UID named
        std::optional<core::calendar::EventDraft> draft;
        std::optional<provider::RsvpChoice> choice;
    };

    core::Result<std::vector<core::calendar::Calendar>> calendars = std::vector<core::calendar::Calendar>{};
    // Per calendar id, the answers of its next sync_events calls in turn.
    std::map<std::string, std::deque<core::Result<provider::calendar::CalSyncResult>>> syncs;
    core::Result<core::calendar::CalEvent> write_answer = core::calendar::CalEvent{};
    core::Result<void> delete_answer = core::Result<void>{};
    core::Result<void> rsvp_answer = core::Result<void>{};

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    asio::awaitable<core::Result<std::vector<core::calendar::Calendar>>> list_calendars() override {
        record({"list_calendars", "", std::nullopt, std::nullopt, std::nullopt});
        co_return calendars;
    }
    asio::awaitable<core::Result<provider::calendar::CalSyncResult>> sync_events(
        std::string calendar_id, std::optional<std::string> sync_token) override {
        record({"sync_events", calendar_id, sync_token, std::nullopt, std::nullopt});
        std::lock_guard lock(mutex_);
        auto& q = syncs[calendar_id];
        if (q.empty()) co_return core::AppError::provider("no scripted listing");
        auto r = q.front();
        q.pop_front();
        co_return r;
    }
    asio::awaitable<core::Result<core::calendar::CalEvent>> create_event(std::string calendar_id,
                                                                         core::calendar::EventDraft draft) override {
        record({"create_event", calendar_id, std::nullopt, draft, std::nullopt});
        co_return write_answer;
    }
    asio::awaitable<core::Result<core::calendar::CalEvent>> update_event(std::string calendar_id,
                                                                         core::calendar::EventDraft draft) override {
        record({"update_event", calendar_id, draft.event_id, draft, std::nullopt});
        co_return write_answer;
    }
    asio::awaitable<core::Result<void>> delete_event(std::string calendar_id, std::string event_id) override {
        record({"delete_event", calendar_id, event_id, std::nullopt, std::nullopt});
        co_return delete_answer;
    }
    asio::awaitable<core::Result<void>> respond_to_invite(std::string ical_uid, std::string,
                                                          provider::RsvpChoice choice) override {
        record({"respond_to_invite", "", ical_uid, std::nullopt, choice});
        co_return rsvp_answer;
    }

private:
    void record(Call c) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(c));
    }
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A real store file, an App on it, the clock and the local zone pinned.
class AppTest : public ::testing::Test {
protected:
    explicit AppTest(std::string zone = "Europe/Berlin") : app(open_store(dir)) {
        app.settings.zone = std::move(zone);
        app.settings.clock = [this] { return now; };
    }

    test_support::TempDir dir;
    std::int64_t now = 1'780'000'000;  // 2026-05-28T20:26:40Z
    app::App app;
};

// 00:00 UTC of a date, seconds.
inline std::int64_t utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0) {
    using namespace date;
    const auto t = sys_days(year(y) / month(mo) / day(d)) + std::chrono::hours(h) + std::chrono::minutes(mi);
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace app_test

#include "provider/calendar/google.h"
#include "provider/gmail/auth.h"
#include "provider/support/calendar_fake.h"
#include "provider/support/identity_fake.h"

namespace app_test {

// The real calendar provider of one account against the loopback calendar service,
// reading the event editor's times in `zone`.
struct LoopbackCalendar {
    static constexpr std::int64_t kNow = 1'717'200'000;  // 2024-06-01T00:00:00Z
    std::string handle = "me@example.com";
    test_support::TempDir dir;
    test_support::IdentityFake idp;
    test_support::CalendarFake fake;
    provider::Settings settings;
    std::shared_ptr<provider::calendar::google::GoogleCalendarProvider> provider;

    explicit LoopbackCalendar(std::string zone = "UTC") {
        settings = idp.settings(dir.path());
        settings.zone = std::move(zone);
        settings.calendar_base = fake.base();
        settings.clock = [] { return kNow; };
        EXPECT_TRUE(provider::gmail::auth::store_tokens(
            handle, provider::gmail::auth::Tokens{"cal-token", std::string("1//r"), kNow + 3600}, settings));
        idp.add_refresh_token("1//r");
        core::config::AppConfig config;
        config.google_client_id = idp.client_id;
        provider =
            std::make_shared<provider::calendar::google::GoogleCalendarProvider>(config, handle, handle, settings);
    }
};

}  // namespace app_test
