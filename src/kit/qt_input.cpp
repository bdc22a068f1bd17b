// The platform's input in the kit's terms: Qt's keys, modifiers, mouse buttons and the
// cursor a widget asks for.

#include <QKeyEvent>
#include <QString>

#include "kit/host.h"

namespace kit {

MouseButton button_from_qt(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        default:
            return MouseButton::Other;
    }
}

Qt::CursorShape cursor_shape(Interaction i) {
    switch (i) {
        case Interaction::Pointer:
            return Qt::PointingHandCursor;
        case Interaction::Text:
            return Qt::IBeamCursor;
        case Interaction::Grab:
            return Qt::OpenHandCursor;
        case Interaction::Grabbing:
            return Qt::ClosedHandCursor;
        case Interaction::ResizingV:
            return Qt::SizeVerCursor;
        case Interaction::ResizingH:
            return Qt::SizeHorCursor;
        default:
            return Qt::ArrowCursor;
    }
}

Modifiers modifiers_from_qt(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.shift = m & Qt::ShiftModifier;
    out.alt = m & Qt::AltModifier;
#ifdef __APPLE__
    // Qt maps the Command key to Control and the Control key to Meta on macOS.
    out.logo = m & Qt::ControlModifier;
    out.control = m & Qt::MetaModifier;
#else
    out.control = m & Qt::ControlModifier;
    out.logo = m & Qt::MetaModifier;
#endif
    return out;
}

namespace {

// The key itself, before the modifiers are settled.
Key key_of(int k, const QString& text) {
    switch (k) {
        case Qt::Key_Escape:
            return Key::named(Named::Escape);
        case Qt::Key_Return:
        case Qt::Key_Enter:  // the keypad's
            return Key::named(Named::Enter);
        case Qt::Key_Space:
            return Key::named(Named::Space);
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return Key::named(Named::Tab);
        case Qt::Key_Backspace:
            return Key::named(Named::Backspace);
        case Qt::Key_Delete:
            return Key::named(Named::Delete);
        case Qt::Key_Up:
            return Key::named(Named::ArrowUp);
        case Qt::Key_Down:
            return Key::named(Named::ArrowDown);
        case Qt::Key_Left:
            return Key::named(Named::ArrowLeft);
        case Qt::Key_Right:
            return Key::named(Named::ArrowRight);
        case Qt::Key_Home:
            return Key::named(Named::Home);
        case Qt::Key_End:
            return Key::named(Named::End);
        case Qt::Key_PageUp:
            return Key::named(Named::PageUp);
        case Qt::Key_PageDown:
            return Key::named(Named::PageDown);
        case Qt::Key_Insert:
            return Key::named(Named::Insert);
        case Qt::Key_Shift:
            return Key::named(Named::Shift);
        case Qt::Key_Control:
            return Key::named(Named::Control);
        case Qt::Key_Alt:
            return Key::named(Named::Alt);
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Key::named(Named::Super);
        default:
            break;
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return Key::named(static_cast<Named>(static_cast<int>(Named::F1) + (k - Qt::Key_F1)));
    // A letter is its key code, lower-case: the text is upper-case with Shift or Caps
    // Lock held and a control character with Control.
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return Key::character(std::string(1, static_cast<char>('a' + (k - Qt::Key_A))));
    if (!text.isEmpty() && text.at(0).isPrint()) {
        const QString c = text.at(0).isLetter() ? text.toLower() : text;
        return Key::character(c.toStdString());
    }
    // No printable text (Control held): the key code is the character's own code, for
    // Latin-1 letters the upper-case one. Caps Lock and the like have none of these.
    if (k >= 0x20 && k <= 0xff && k != 0x7f) return Key::character(QString(QChar(k)).toLower().toStdString());
    return Key::named(Named::Unidentified);
}

// Shift made the symbol ('?' is Shift+/ on a US keyboard): it is not held on top of
// it, or Shift+? would never match '?'. Letters and named keys keep it.
Modifiers key_modifiers(const Key& key, Qt::KeyboardModifiers mods) {
    Modifiers m = modifiers_from_qt(mods);
    if (const std::string* t = key.text()) {
        const QString c = QString::fromStdString(*t);
        if (!c.isEmpty() && !c.at(0).isLetter()) m.shift = false;
    }
    return m;
}

}  // namespace

event::KeyPressed key_press_from_qt(const QKeyEvent& e) {
    event::KeyPressed out;
    out.key = key_of(e.key(), e.text());
    out.modifiers = key_modifiers(out.key, e.modifiers());
    out.text = e.text().toStdString();
    out.repeat = e.isAutoRepeat();
    return out;
}

event::KeyReleased key_release_from_qt(const QKeyEvent& e) {
    event::KeyReleased out;
    out.key = key_of(e.key(), e.text());
    out.modifiers = key_modifiers(out.key, e.modifiers());
    return out;
}

}  // namespace kit
