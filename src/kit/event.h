#pragma once
// Input events as the kit routes them through the element tree.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kit/geometry.h"

namespace kit {

// Keys with a name; everything else arrives as the typed character.
enum class Named : std::uint8_t {
    Escape,
    Enter,
    Space,
    Tab,
    Backspace,
    Delete,  // forward delete
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Shift,
    Control,
    Alt,
    Super,
    Unidentified,
};

// A key: a named key, or the character it types (lower case unless Shift made it upper).
struct Key {
    std::variant<Named, std::string> value = Named::Unidentified;

    static Key named(Named n) { return {n}; }
    static Key character(std::string c) { return {std::move(c)}; }
    bool is(Named n) const { return std::holds_alternative<Named>(value) && std::get<Named>(value) == n; }
    const std::string* text() const { return std::get_if<std::string>(&value); }
    friend bool operator==(const Key&, const Key&) = default;
};

// Held modifiers. `command` is Control on Linux and Windows, the Command key on macOS.
struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool logo = false;

    bool command() const {
#ifdef __APPLE__
        return logo;
#else
        return control;
#endif
    }
    bool none() const { return !shift && !control && !alt && !logo; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Other };

namespace event {
struct MouseMoved {
    Point position;
};
struct MousePressed {
    MouseButton button = MouseButton::Left;
    // Quick presses in a row at about the same place: 2 for a double click, 3 for a triple.
    int clicks = 1;
    Modifiers modifiers = {};  // held while pressing (Shift extends a text selection)
};
struct MouseReleased {
    MouseButton button = MouseButton::Left;
};
// Wheel movement in pixels; positive y scrolls content up (the wheel turned away).
struct WheelScrolled {
    Vector delta;
};
struct CursorLeft {};
struct KeyPressed {
    Key key;
    Modifiers modifiers;
    std::string text;     // what the key types, if anything
    bool repeat = false;  // sent again by the platform while the key is held down
};
struct KeyReleased {
    Key key;
    Modifiers modifiers;
};
// Input-method composition: the preedit text while composing, the commit when done.
struct ImePreedit {
    std::string text;
};
struct ImeCommit {
    std::string text;
};
// The window lost keyboard focus.
struct FocusLost {};
}  // namespace event

using Event =
    std::variant<event::MouseMoved, event::MousePressed, event::MouseReleased, event::WheelScrolled, event::CursorLeft,
                 event::KeyPressed, event::KeyReleased, event::ImePreedit, event::ImeCommit, event::FocusLost>;

inline bool is_mouse_event(const Event& e) {
    return std::holds_alternative<event::MouseMoved>(e) || std::holds_alternative<event::MousePressed>(e) ||
           std::holds_alternative<event::MouseReleased>(e) || std::holds_alternative<event::WheelScrolled>(e) ||
           std::holds_alternative<event::CursorLeft>(e);
}

// Whether a widget used an event; an ignored key press reaches the keyboard subscription.
enum class Status : std::uint8_t { Ignored, Captured };

inline Status merge(Status a, Status b) {
    return a == Status::Captured || b == Status::Captured ? Status::Captured : Status::Ignored;
}

// The pointer, or none when it is outside the window or taken by a layer above.
struct Cursor {
    std::optional<Point> position;

    static Cursor unavailable() { return {}; }
    bool is_over(const Rect& r) const { return position && r.contains(*position); }
    Cursor translated(Vector v) const {
        if (!position) return {};
        return {Point{position->x + v.x, position->y + v.y}};
    }
};

// What the pointer looks like over a widget; anything but None means "occupied".
enum class Interaction : std::uint8_t { None, Idle, Pointer, Text, Grab, Grabbing, ResizingV, ResizingH };

}  // namespace kit
