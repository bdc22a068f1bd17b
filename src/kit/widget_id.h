#pragma once
// Identifiers for widgets that operations (focus, scrolling) must find again.

#include <compare>
#include <cstdint>
#include <functional>

namespace kit {

class WidgetId {
public:
    // A new id from the process-wide counter; never 0, never repeated.
    static WidgetId unique();
    std::uint64_t value() const { return value_; }
    friend auto operator<=>(const WidgetId&, const WidgetId&) = default;

private:
    explicit WidgetId(std::uint64_t v) : value_(v) {}
    std::uint64_t value_;
};

}  // namespace kit

template <>
struct std::hash<kit::WidgetId> {
    std::size_t operator()(const kit::WidgetId& id) const noexcept {
        return std::hash<std::uint64_t>()(id.value());
    }
};
