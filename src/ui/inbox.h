#pragma once
// The thread list: one row per thread of the list now loaded, with its marks, the
// senders, subject and snippet, a state badge, the date by age and, when several
// accounts show together, the account's colour bar and tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.h"
#include "kit/element.h"
#include "kit/style.h"
#include "ui/theme.h"

namespace ui::inbox {

struct AccountTag {
    std::string text;
    kit::Color colour;
};

kit::Element<app::Message> view(const app::App& app);

// What a thread's row shows, and all it is built from: the list builds a row again only
// when a field of it changes.
struct RowShown {
    std::string id;
    std::string senders;
    std::string subject;  // as stored; the row shows it cleaned of markup
    std::string snippet;
    bool unread = false;
    bool starred = false;
    bool attachment = false;
    bool selected = false;
    std::optional<core::types::HideKind> state;
    std::string date;
    std::optional<AccountTag> tag;
    theme::ThemeChoice theme{};
};
// The row of `thread`, its senders without `own_address` where there are others.
RowShown row_shown(const core::types::Thread& thread, bool selected, const std::optional<std::string>& own_address,
                   const std::optional<core::types::ThreadState>& state, theme::ThemeChoice theme,
                   std::optional<AccountTag> tag, std::string date);
kit::Element<app::Message> thread_row(const RowShown& row);

// The name of an address as the list shows it.
std::string pretty_name(const core::types::Address& address);
// The short tag of an account's address ("co" for a@mail.example.co.uk).
std::string account_tag(const std::optional<std::string>& email);
// The key of a thread's row: SipHash-1-3 with zero keys over the id and one 0xFF byte.
std::uint64_t row_key(const core::types::ThreadId& thread_id);

// The senders text of a thread, the own address left out when there are others.
std::string senders(const core::types::Thread& thread, const std::optional<std::string>& own_address);
// The date of a thread's last message by its age against `now`, both seconds UTC,
// in the local zone `zone` (an IANA name).
std::string date_text(std::int64_t when, std::int64_t now, std::string_view zone);

// Styles of the row's small boxes.
kit::ContainerStyle unread_dot(const kit::Theme& theme);
kit::ContainerStyleFn account_bar(kit::Color colour);
kit::ContainerStyle state_badge(const kit::Theme& theme);

}  // namespace ui::inbox
