#pragma once
// Inside the kit: moving a window's pixels where they are shown. Where the windowing
// system lets a program copy inside its own window (X11), a band of rows moves on the
// screen with one copy there, and the window's own image follows after the frame is
// shown; with the offscreen platform the image is what is shown. Elsewhere nothing can
// be moved here and the caller lets Qt move them.

#include <QAbstractNativeEventFilter>
#include <QRect>
#include <cstdint>
#include <deque>
#include <functional>

class QWidget;

namespace kit::detail {

class ScreenPixels final : public QAbstractNativeEventFilter {
public:
    // `repaint` is called with a part of the window to paint again.
    ScreenPixels(QWidget& window, std::function<void(const QRect&)> repaint);
    ~ScreenPixels() override;
    ScreenPixels(const ScreenPixels&) = delete;
    ScreenPixels& operator=(const ScreenPixels&) = delete;

    // Whether pixels of this window can be moved here.
    bool can_move() const;
    // Whether the window's image is what is shown (offscreen): moved there, the pixels
    // are moved on the screen too.
    bool image_shown() const { return kind_ == Kind::Offscreen; }
    // Moves the pixels of `band` down by `dy` (up when negative) on the screen, clipped
    // to the band. Where some of them could not be read there (the window partly
    // covered or off the screen), the window repaints the place they were to go to,
    // once the windowing system has said so.
    void move(const QRect& band, int dy);
    // Whether a move has been made whose unread parts the windowing system has not yet
    // told all of. Those parts are repainted where the move put them: a second move
    // before then would carry what they show elsewhere, unrepainted.
    bool unsettled() const { return !copies_.empty(); }
    // Waits until the screen has taken every pixel sent so far, so the window's image
    // can be written again.
    void settle();

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    QWidget& window_;
    std::function<void(const QRect&)> repaint_;
    enum class Kind { None, Offscreen, X11 } kind_ = Kind::None;
    unsigned gc_ = 0;  // the X11 graphics context the copies use, once made
    unsigned drawable_ = 0;
    // The request numbers (their low 16 bits, as events carry them) of the copies whose
    // last word on unread parts has not come, oldest first.
    std::deque<std::uint16_t> copies_;
    // A copy's parts are all told: it and any before it are settled.
    void told(std::uint16_t sequence);
};

}  // namespace kit::detail
