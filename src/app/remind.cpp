// Remind-me-later, dismiss and hiding: a thread leaves the inbox with a recorded state
// (snoozed until a time, dismissed, actioned); snooze and dismiss take the undo slot.

#include "app/remind.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>

#include "app/keys.h"
#include "app/selection.h"
#include "app/triage.h"
#include "core/calendar.h"

namespace app {

namespace m = message;

namespace {

// The zone's wall clock at an instant; a null zone is UTC.
date::local_seconds wall_at(const date::time_zone* zone, std::int64_t instant) {
    const date::sys_seconds t{std::chrono::seconds(instant)};
    return zone ? zone->to_local(t) : date::local_seconds{t.time_since_epoch()};
}

Task hide_task(App& app, const AccountId& account, const ThreadId& thread, core::types::ThreadState state,
               Tag tag) {
    const bool has_provider = app.mail_providers.contains(account);
    return Task::perform(
        app.store.hide_thread(account, thread, state.kind, state.snooze_until, has_provider, app.now()), [tag](auto r) {
            return Message(m::MutationDone{std::move(r), tag});
        });
}

}  // namespace

std::optional<std::int64_t> remind_until(date::local_seconds local, int hour, const date::time_zone* zone) {
    const date::local_seconds at = date::floor<date::days>(local) + std::chrono::hours(hour);
    if (!zone) return (at - date::local_seconds{}).count();
    const date::local_info info = zone->get_info(at);
    if (info.result != date::local_info::unique) return std::nullopt;
    return (at - date::local_seconds{} - info.first.offset).count();
}

std::optional<std::int64_t> remind_choice_until(std::uint8_t digit, std::int64_t now, const date::time_zone* zone) {
    const date::local_seconds local = wall_at(zone, now);
    const date::local_days today = date::floor<date::days>(local);
    const unsigned weekday = date::weekday(today).iso_encoding() - 1;  // Monday 0 .. Sunday 6
    auto day_at = [&](int days, int hour) { return remind_until(today + date::days(days), hour, zone); };
    switch (digit) {
        case 1:
            return now + 3'600;
        case 2:
            return now + 10'800;
        case 3: {
            auto evening = day_at(0, 18);
            if (evening && *evening <= now) return day_at(1, 18);
            return evening;
        }
        case 4:
            return day_at(1, 8);
        case 5:
            return day_at(weekday < 5 ? static_cast<int>(5 - weekday) : (weekday == 5 ? 7 : 6), 8);
        case 6:
            return day_at(weekday == 0 ? 7 : static_cast<int>(7 - weekday), 8);
        case 7:
            return now + 1'209'600;
        case 8:
            return now + 2'592'000;
        default:
            return std::nullopt;
    }
}

std::string remind_text(std::int64_t instant, const date::time_zone* zone) {
    try {
        const date::local_seconds local = wall_at(zone, instant);
        const date::local_days day = date::floor<date::days>(local);
        const date::year_month_day ymd{day};
        const date::hh_mm_ss<std::chrono::seconds> hms{local - day};
        return fmt::format("{} {}, {}:{:02}", date::format("%b", ymd.month()), static_cast<unsigned>(ymd.day()),
                           hms.hours().count(), hms.minutes().count());
    } catch (const std::exception&) {
        return "later";
    }
}

Task App::hide_target(const std::string& description, core::types::HideKind kind, std::optional<std::int64_t> until) {
    const auto i = target_index(*this);
    if (!i) return Task::none();
    // The store takes the thread out of the inbox and gives it the state.
    Effect effect = label_change(threads[*i], {}, {LabelId("INBOX")});
    effect.hidden = true;
    // The store's unhide puts the thread into the inbox whatever it was in: so does the
    // undo on screen.
    effect.removed = {LabelId("INBOX")};
    const core::types::ThreadState state{kind, until};
    thread_states[threads[*i].id] = state;
    Removal removal{.description = description,
                    .shown = description,
                    .effect = std::move(effect),
                    .kind = MailChanges::Kind::Hide,
                    .block = std::nullopt,
                    .blocked_email = std::nullopt};
    return remove_with_undo(*i, std::move(removal), [&](const core::types::Thread& row, const MailChanges::Taken& t) {
        return hide_task(*this, row.account_id, row.id, state, t.tag);
    });
}

void App::open_remind_picker() {
    if (!target_index(*this)) {
        status = "Nothing to remind";
        return;
    }
    view_kind = ViewKind::RemindPicker;
    status = "Remind me… press 1–9 (Esc cancels)";
}

Task App::pick_remind(std::uint8_t digit) {
    view_kind = base_view_kind;
    const auto until = remind_choice_until(digit, now(), settings.local_tz());
    if (!until) {
        refresh_inbox_status();
        return Task::none();
    }
    return hide_target(fmt::format("Snoozed until {}", remind_text(*until, settings.local_tz())),
                       core::types::HideKind::Snoozed, until);
}

Task App::mark_actioned(const AccountId& account, const ThreadId& thread_id) {
    // Ids are unique only within an account: in the all-accounts list both must match.
    auto same = [&](const core::types::Thread& t) { return t.account_id == account && t.id == thread_id; };
    // Recorded whether listed or not: a read on its way may list it.
    const auto i = threads.find(account, thread_id);
    Effect effect = i ? label_change(threads[*i], {}, {LabelId("INBOX")})
                      : unlisted_removal(account, thread_id, {LabelId("INBOX")});
    effect.hidden = true;
    // A failed write takes it back.
    const Tag write = mail_changes.write(UndoEntry{.description = "Actioned",
                                                   .effect = effect,
                                                   .index = i.value_or(0),
                                                   .removed = i.has_value(),
                                                   .blocked_email = std::nullopt});
    (void)edit_thread(std::move(effect), write);
    const core::types::ThreadState state{core::types::HideKind::Actioned, std::nullopt};
    thread_states[thread_id] = state;
    if (base_view_kind == ViewKind::Reader && reader_thread && same(*reader_thread)) {
        reader_thread.reset();
        // A form or picker open over the reader stays open.
        if (view_kind == ViewKind::Reader) view_kind = ViewKind::Inbox;
        base_view_kind = ViewKind::Inbox;
    }
    return hide_task(*this, account, thread_id, state, write);
}

}  // namespace app
