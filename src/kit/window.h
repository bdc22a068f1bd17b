#pragma once
// Window ids and the settings a window opens with.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry.h"

namespace kit {

class WindowId {
public:
    static WindowId unique();
    std::uint64_t value() const { return value_; }
    friend auto operator<=>(const WindowId&, const WindowId&) = default;

private:
    explicit WindowId(std::uint64_t v) : value_(v) {}
    std::uint64_t value_;
};

namespace window {

struct Settings {
    Size size{1024, 768};
    std::optional<Point> position;  // none: where the platform puts new windows
    std::optional<Size> min_size;
    std::optional<Size> max_size;
    bool visible = true;
    bool resizable = true;
    bool decorated = true;
    // The window clears to transparent, so backgrounds with alpha below 1 show through.
    bool transparent = false;
    // Escape and the platform's Close key (Ctrl+W, ⌘W) close the window, unless a
    // widget in it takes the key; a window of settings or the like.
    bool closes_on_escape = false;
    // PNG (or any image format Qt detects) bytes; no icon when they don't decode.
    std::vector<std::uint8_t> icon;
};

// Whether the platform shows what lies behind a transparent window. On X11 only while a
// compositing manager runs (without one, translucent pixels land on black); never on
// the offscreen platform; true without a GUI and where the platform always composes.
bool shows_transparency();

}  // namespace window
}  // namespace kit

template <>
struct std::hash<kit::WindowId> {
    std::size_t operator()(const kit::WindowId& id) const noexcept {
        return std::hash<std::uint64_t>()(id.value());
    }
};
