#include "ui/icon.h"

#include <array>

#include "kit/svg.h"

namespace ui::icon {

namespace {

// In Icon order. Strokes only, except the hole of the tag. A shape's path data stays whole
// on its line, however long, so it reads and compares as the drawing it came from.
constexpr std::array<std::string_view, kIconCount> kBodies{{
    // inbox tray
    R"(<path d="M3 13l2.5-7.2a1.5 1.5 0 0 1 1.4-1h10.2a1.5 1.5 0 0 1 1.4 1L21 13v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>)"
    R"(<path d="M3 13h5l1.5 2.5h5L16 13h5"/>)",
    // five-pointed star
    R"(<polygon points="12 2.8 14.53 9.32 21.51 9.71 16.09 14.13 17.88 20.89 12 17.1 6.12 20.89 7.91 14.13 2.49 9.71 9.47 9.32"/>)",
    // paper plane
    R"(<path d="M21 3 3 10.5l7 3 3 7.5z"/><path d="M21 3 10 13.5"/>)",
    // pencil
    R"(<path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4.5 1.5L5 15z"/><path d="m14.5 5.5 3 3"/>)",
    // bin with lid and two slits
    R"(<path d="M4 7h16"/><path d="M9.5 7V4.5h5V7"/>)"
    R"(<path d="M6 7l1 12.5A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.5L18 7"/><path d="M10 11v6M14 11v6"/>)",
    // warning triangle with exclamation mark
    R"(<path d="M10.3 4.2 2.6 17.5a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z"/>)"
    R"(<path d="M12 9.5v4"/><path d="M12 17h.01"/>)",
    // archive box
    R"(<rect x="3" y="4" width="18" height="4.5" rx="1"/>)"
    R"(<path d="M5 8.5V19a1.5 1.5 0 0 0 1.5 1.5h11A1.5 1.5 0 0 0 19 19V8.5"/><path d="M10 12.5h4"/>)",
    // envelope
    R"(<rect x="2.5" y="5" width="19" height="14" rx="2"/><path d="m3 6.5 9 6.5 9-6.5"/>)",
    // tag with a filled hole
    R"(<path d="M3 4.5V11a1.5 1.5 0 0 0 .44 1.06l8.5 8.5a1.5 1.5 0 0 0 2.12 0l6.5-6.5a1.5 1.5 0 0 0 0-2.12l-8.5-8.5A1.5 1.5 0 0 0 11 3H4.5A1.5 1.5 0 0 0 3 4.5z"/>)"
    R"(<circle cx="7.5" cy="7.5" r="1.5" fill="#000"/>)",
    // paperclip
    R"(<path d="M20 11.5l-7.8 7.8a5 5 0 0 1-7.07-7.07l8.13-8.13a3.3 3.3 0 0 1 4.67 4.67l-8.1 8.1a1.7 1.7 0 0 1-2.4-2.4L15 6.9"/>)",
    // reply arrow
    R"(<path d="M20 18v-2a4 4 0 0 0-4-4H4"/><path d="m9 17-5-5 5-5"/>)",
    // reply-all double arrow
    R"(<path d="M22 18v-2a4 4 0 0 0-4-4H8"/><path d="m12 17-5-5 5-5"/><path d="m7 17-5-5 5-5"/>)",
    // forward arrow
    R"(<polyline points="15 17 20 12 15 7"/><path d="M4 18v-2a4 4 0 0 1 4-4h12"/>)",
    // magnifier
    R"(<circle cx="11" cy="11" r="8"/><path d="m21 21-4.3-4.3"/>)",
    // square with a pen
    R"(<path d="M12 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-6"/>)"
    R"(<path d="M17.6 3.4a2 2 0 0 1 2.9 2.9L12 14.8l-3.5.8.8-3.5z"/>)",
    // command-key symbol
    R"(<path d="M9 9h6v6H9z"/>)"
    R"(<path d="M9 9H6.5A2.5 2.5 0 1 1 9 6.5zM15 9V6.5A2.5 2.5 0 1 1 17.5 9zM15 15h2.5a2.5 2.5 0 1 1-2.5 2.5zM9 15v2.5A2.5 2.5 0 1 1 6.5 15z"/>)",
    // alarm clock
    R"(<circle cx="12" cy="13" r="7.5"/><path d="M12 9.5V13l2.5 1.5"/>)"
    R"(<path d="M3.5 6 6.5 3.5M20.5 6l-3-2.5"/><path d="m6.5 19.5-1.5 2M17.5 19.5l1.5 2"/>)",
    // chevron pointing right
    R"(<path d="m9 18 6-6-6-6"/>)",
    // checklist: a ticked box and three lines
    R"(<rect x="3" y="3.5" width="7" height="7" rx="1.5"/><path d="m5 7 1.5 1.5L9 5.5"/>)"
    R"(<path d="M14 5.5h7M14 10h7M3 15h18M3 19.5h18"/>)",
    // calendar page
    R"(<rect x="3" y="4.5" width="18" height="16.5" rx="2"/><path d="M3 9.5h18"/><path d="M8 2.5v4M16 2.5v4"/>)",
    // clock face
    R"(<circle cx="12" cy="12" r="10"/><polyline points="12 6 12 12 16 14"/>)",
    // map pin
    R"(<path d="M12 21.5s7-6.2 7-11.5a7 7 0 0 0-14 0c0 5.3 7 11.5 7 11.5z"/><circle cx="12" cy="10" r="2.5"/>)",
    // two people
    R"(<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20v-1a5 5 0 0 1 5-5h3a5 5 0 0 1 5 5v1"/>)"
    R"(<path d="M15.5 4.6a3.5 3.5 0 0 1 0 6.8"/><path d="M18.5 14.2a5 5 0 0 1 3 4.6V20"/>)",
    // empty rounded square
    R"(<rect x="3" y="3" width="18" height="18" rx="2"/>)",
    // the same square with a tick
    R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="m9 12 2 2 4-4"/>)",
    // processor chip
    R"(<rect x="6" y="6" width="12" height="12" rx="1.5"/><rect x="9.5" y="9.5" width="5" height="5" rx=".5"/>)"
    R"(<path d="M9.5 2.5V6M14.5 2.5V6M9.5 18v3.5M14.5 18v3.5M2.5 9.5H6M2.5 14.5H6M18 9.5h3.5M18 14.5h3.5"/>)",
    // the product mark: a tern in profile, forked tail, raised wing, long bill
    R"(<path d="M2.5 17.5 6 15.2c1.8-.2 3.4-1 4.7-2.3l3.1-3.3a3.3 3.3 0 0 1 5 .2l.7 1L23 12l-3.4.9c-.6 3.4-3.4 5.6-7.1 5.6H8.8L4 21l2-5.8"/>)"
    R"(<path d="M10.7 12.9 8.3 5.5l5.5 4.1"/><path d="M16.6 10.2h.01"/>)",
}};

}  // namespace

std::string_view body(Icon icon) { return kBodies[static_cast<std::size_t>(icon)]; }

std::string document(Icon icon) {
    std::string doc =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#000" stroke-width="2" )"
        R"(stroke-linecap="round" stroke-linejoin="round">)";
    doc += body(icon);
    doc += "</svg>";
    return doc;
}

kit::Element<app::Message> icon(Icon icon, float size, kit::Color colour) {
    return kit::svg(document(icon)).width(size).height(size).opacity(1).color(colour);
}

}  // namespace ui::icon
