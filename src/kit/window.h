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
    // PNG (or any image format Qt detects) bytes; no icon when they don't decode.
    std::vector<std::uint8_t> icon;
};

}  // namespace window
}  // namespace kit

template <>
struct std::hash<kit::WindowId> {
    std::size_t operator()(const kit::WindowId& id) const noexcept {
        return std::hash<std::uint64_t>()(id.value());
    }
};
