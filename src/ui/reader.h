#pragma once
// The reader: the open thread's header, then its messages newest first, each either a
// collapsed line or an expanded card with recipients, attachments, an invitation with
// its answer buttons and the body with the quoted part folded away.

#include <cstdint>
#include <optional>
#include <string>

#include "app/state.h"
#include "ui/icon.h"
#include "kit/element.h"
#include "ui/theme.h"

namespace ui::reader {

kit::Element<app::Message> view(const app::App& app);

// The expanded card of one message, `text` its body as shown, its times in the local
// zone `local`.
kit::Element<app::Message> message_card(const core::types::Message& message, const app::ShownText& text,
                                        bool quoted_shown, const core::calendar::CalendarInvite* invite,
                                        std::optional<core::calendar::ResponseStatus> response,
                                        const date::time_zone* local, const ui::theme::Palette& palette);
// The invitation section of a card: what, when (in the local zone `local`), where, who,
// and the answer buttons.
kit::Element<app::Message> invite_card(const core::types::MessageId& message,
                                       const core::calendar::CalendarInvite& invite,
                                       std::optional<core::calendar::ResponseStatus> response,
                                       const date::time_zone* local, const ui::theme::Palette& palette);
// A horizontal rule one pixel high across the card.
kit::Element<app::Message> divider();
// An icon and a line of text beside it.
kit::Element<app::Message> meta_line(ui::icon::Icon icon, std::string text, const ui::theme::Palette& palette);

// "Tue, Mar 10 · 11:00" in the local zone `local`; empty when the time has no date there
// (or the zone is null).
std::string absolute_date(std::int64_t unix_seconds, const date::time_zone* local);
// "1023 B", "1 KB", "1023 KB", "1.0 MB".
std::string size_text(std::uint64_t bytes);
// What a collapsed line shows of a message: the first line the sender wrote, else the
// snippet; at most 90 characters, then "…".
std::string preview(const core::types::Message& message);
// A name as shown: the name when present (even empty), else the address.
std::string display_name(const core::types::Address& address);

}  // namespace ui::reader
