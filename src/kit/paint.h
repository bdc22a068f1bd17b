#pragma once
// The renderer widgets draw with: QPainter underneath (raster everywhere), and the
// text engine with its layout cache. Views never see it; custom widgets pass it on.
// Besides painting it can note what a frame draws (frame.h) instead, and paint only
// what reaches into a part of the window.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/color.h"
#include "kit/geometry.h"
#include "kit/text_spec.h"

class QPainter;

namespace kit {

struct Frame;  // frame.h
class Digest;  // frame.h

struct Border {
    Color color = Color::transparent();
    float width = 0;
    float radius = 0;
};

// Drops every cached text layout (after a font change).
void clear_text_cache();

class Renderer {
public:
    // A renderer without a painter measures but draws nothing.
    explicit Renderer(QPainter* painter = nullptr);
    // One that paints nothing but notes into `frame` what it would paint.
    explicit Renderer(Frame& frame);
    // Whether drawing does anything (paints, or notes what it would paint): widgets
    // skip the work of drawing when it does not.
    bool draws() const { return painter_ || frame_; }
    // Paints only what reaches into `area` (window coordinates, the painter's clip
    // already limited to it); everything else is skipped.
    void limit_to(std::vector<Rect> area);

    Size measure_text(const TextSpec& ts, Size bounds);
    void draw_text(const TextSpec& ts, const Rect& bounds, Color color, Align align_y = Align::Start);
    // The text cut at the end, with "…", so that it fits `width` on one line.
    std::string elided(const TextSpec& ts, float width);

    // A rounded box with an optional fill and border; a transparent fill draws no fill.
    void fill(const Rect& bounds, const Color& background, const Border& border = {});
    void push_clip(const Rect& r);
    void pop_clip();
    void push_translation(Vector v);
    void pop_translation();
    // The clip in the current coordinates, or an unbounded rect.
    Rect clip() const;
    // What is drawn from here to leave_scroll() is a scrollable's content, shown in
    // `viewport` (current coordinates) scrolled by `offset`; `identity` stays the same
    // for the same scrollable across frames. A window may then move the pixels it
    // already has when only the offset changed (frame.h).
    void enter_scroll(const Rect& viewport, Vector offset, const void* identity);
    void leave_scroll();
    // For what a widget paints itself: every pixel it may touch lies in `extent` (current
    // coordinates), and `look` is made of everything else that decides them (colours,
    // content, state). Notes it when noting a frame; the painter to paint it with when
    // it is to be painted now, else null. It is the one way a widget gets the painter,
    // so nothing is painted that the frame has not noted.
    QPainter* custom(const Rect& extent, const Digest& look);
    // A focused text field says where it drew its caret (for the input method).
    void set_caret(const Rect& r) { caret_ = r.translated(translation_); }
    const std::optional<Rect>& caret() const { return caret_; }

private:
    // Notes or tests one thing drawn within `extent`; true when it is to be painted.
    // `cover`, for a plain fill, is the rect it paints in one colour.
    bool reach(Rect extent, std::uint64_t digest, const Rect* cover = nullptr);

    QPainter* painter_;
    Frame* frame_ = nullptr;
    std::optional<std::vector<Rect>> area_;
    Rect area_bounds_;
    std::vector<Rect> clips_;
    Vector translation_;
    std::vector<Vector> translations_;
    std::optional<Rect> caret_;
    // The scrollables entered: the index of each one's area in the frame (or -1).
    std::vector<int> scrolls_;
};

}  // namespace kit
