#pragma once
// The line icons of the views: SVG bodies on a 24-unit grid, stroked in black and
// painted in one colour by the kit's tint.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/message.h"
#include "kit/color.h"
#include "kit/element.h"

namespace ui::icon {

enum class Icon : std::uint8_t {
    Inbox,
    Star,
    Send,
    Pencil,
    Trash,
    Warning,
    Archive,
    Envelope,
    Tag,
    Paperclip,
    Reply,
    ReplyAll,
    Forward,
    Search,
    EditSquare,
    Command,
    Alarm,
    ChevronRight,
    Checklist,
    Calendar,
    Clock,
    MapPin,
    People,
    Square,
    SquareCheck,
    Chip,
    Logo,
};

inline constexpr std::size_t kIconCount = 27;

// The element list of an icon, drawn in the 24 by 24 grid.
std::string_view body(Icon icon);
// The whole SVG document of an icon.
std::string document(Icon icon);

// A square SVG element of `size` pixels painted in `colour`.
kit::Element<app::Message> icon(Icon icon, float size, kit::Color colour);

}  // namespace ui::icon
