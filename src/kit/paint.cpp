#include "kit/paint.h"

#include <QFontMetricsF>
#include <cmath>
#include <QPainter>
#include <QPainterPath>

#include "kit/frame.h"
#include "kit/text_engine.h"

namespace kit {

namespace {
TextSettings& settings_slot() {
    static TextSettings s;
    return s;
}
}  // namespace

void configure_text(const TextSettings& settings) {
    settings_slot() = settings;
    clear_text_cache();
}

const TextSettings& text_settings() { return settings_slot(); }

void clear_text_cache() { text_engine::cache().clear(); }

QColor to_qcolor(const Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

Renderer::Renderer(QPainter* painter) : painter_(painter) {}

Renderer::Renderer(Frame& frame) : painter_(nullptr), frame_(&frame) {}

void Renderer::limit_to(std::vector<Rect> area) {
    area_bounds_ = {};
    for (std::size_t i = 0; i < area.size(); ++i) {
        const Rect& r = area[i];
        if (i == 0) {
            area_bounds_ = r;
            continue;
        }
        const float l = std::min(area_bounds_.x, r.x), t = std::min(area_bounds_.y, r.y);
        area_bounds_ = {l, t, std::max(area_bounds_.right(), r.right()) - l,
                        std::max(area_bounds_.bottom(), r.bottom()) - t};
    }
    area_ = std::move(area);
}

bool Renderer::reach(Rect extent, std::uint64_t digest, const Rect* cover) {
    const Rect whole = extent;
    extent = extent.intersection(clip());
    if (extent.width <= 0 || extent.height <= 0) return false;
    if (frame_) {
        Mark m;
        m.extent = extent.translated(translation_);
        // The digest holds positions relative to the whole extent; what else decides the
        // pixels is how the clip cuts it, where it lies across and where within a pixel.
        const Rect u = whole.translated(translation_);
        m.look = Digest(digest)
                     .add(Rect{m.extent.x - u.x, m.extent.y - u.y, m.extent.width, m.extent.height})
                     .add(Rect{u.x, u.y - std::floor(u.y), u.width, u.height})
                     .value();
        m.digest = Digest(m.look).add(m.extent).value();
        m.area = scrolls_.empty() ? -1 : scrolls_.back();
        if (cover) m.cover = cover->intersection(clip()).translated(translation_);
        frame_->marks.push_back(m);
        return false;
    }
    extent = extent.translated(translation_);
    if (!painter_) return false;
    if (!area_) return true;
    if (!extent.intersects(area_bounds_)) return false;
    for (const Rect& r : *area_)
        if (extent.intersects(r)) return true;
    return false;
}

QPainter* Renderer::custom(const Rect& extent, const Digest& look) {
    const Rect grown{extent.x - 1, extent.y - 1, extent.width + 2, extent.height + 2};
    return reach(grown, Digest(3).add(look.value()).value()) ? painter_ : nullptr;
}

void Renderer::enter_scroll(const Rect& viewport, Vector offset, const void* identity) {
    int index = -1;
    if (frame_) {
        index = static_cast<int>(frame_->areas.size());
        ScrollArea a;
        a.viewport = viewport.intersection(clip()).translated(translation_);
        a.offset = offset;
        a.identity = identity;
        a.parent = scrolls_.empty() ? -1 : scrolls_.back();
        frame_->areas.push_back(a);
    }
    scrolls_.push_back(index);
}

void Renderer::leave_scroll() {
    if (!scrolls_.empty()) scrolls_.pop_back();
}

Size Renderer::measure_text(const TextSpec& ts, Size bounds) {
    return text_engine::cache().get(ts, bounds.width).size;
}

void Renderer::draw_text(const TextSpec& ts, const Rect& bounds, Color color, Align align_y) {
    if (!draws() || ts.content.empty() || color.a <= 0) return;
    const auto& entry = text_engine::cache().get(ts, bounds.width);
    float y = bounds.y + align_offset(align_y, bounds.height - entry.size.height);
    const Rect box{bounds.x, y, bounds.width, entry.size.height};
    // The lines start at the box's left edge, or inside it when aligned in a wider box,
    // and run as far as the widest; glyphs reach past their line boxes by the ink margin.
    const float m = text_engine::ink_margin(ts.size);
    const Rect ink{box.x - m, box.y - m, std::max(box.width, entry.size.width) + 2 * m, box.height + 2 * m};
    Digest d(2);
    d.add_fields(ts).add(Rect{box.x - ink.x, box.y - ink.y, box.width, box.height}).add(color);
    if (!reach(ink, d.value())) return;
    // Lines of a long text outside the clip and the parts being painted are not drawn.
    Rect seen = clip();
    if (area_) seen = seen.intersection(area_bounds_.translated({-translation_.x, -translation_.y}));
    text_engine::draw(*painter_, entry, ts, box, to_qcolor(color), seen.y, seen.bottom());
}

std::string Renderer::elided(const TextSpec& ts, float width) {
    width = std::max(width, 0.0f);
    // Kept with the text's layout: a row's text is cut to the same width frame after frame.
    const auto& entry = text_engine::cache().get(ts, kInfinity);
    if (entry.elided_width != width) {
        const QFontMetricsF metrics(text_engine::font_for(ts.font, ts.size));
        entry.elided = metrics.elidedText(text_engine::to_qstring(ts.content), Qt::ElideRight, width).toStdString();
        entry.elided_width = width;
    }
    return entry.elided;
}

void Renderer::fill(const Rect& b, const Color& background, const Border& border) {
    if (!draws() || b.width <= 0 || b.height <= 0) return;
    bool has_fill = background.a > 0;
    bool has_border = border.width > 0 && border.color.a > 0;
    if (!has_fill && !has_border) return;
    float radius = std::min({border.radius, b.width / 2, b.height / 2});
    // What is painted: the fill, if any, and the border as drawn.
    const Border drawn =
        has_border ? Border{border.color, border.width, radius} : Border{Color::transparent(), 0, radius};
    Digest d(1);
    d.add(b.width).add(b.height).add(has_fill ? background : Color::transparent()).add_fields(drawn);
    // A plain fill on whole pixels paints its rect in one colour; an opaque one paints
    // the whole pixels inside its border and clear of its corners in its colour.
    std::optional<Rect> cover;
    if (radius <= 0 && !has_border && b.x == std::floor(b.x) && b.y == std::floor(b.y) &&
        b.width == std::floor(b.width) && b.height == std::floor(b.height)) {
        cover = b;
    } else if (has_fill && background.a >= 1) {
        const float in = std::max(radius, has_border ? border.width : 0.0f);
        const float l = std::ceil(b.x + in), t = std::ceil(b.y + in);
        const float r = std::floor(b.right() - in), btm = std::floor(b.bottom() - in);
        if (r > l && btm > t) cover = Rect{l, t, r - l, btm - t};
    }
    // A plain rect paints none of the pixels around its bounds. A curved or bordered
    // outline, though inside them, is drawn antialiased, and the rasterizer may leave a
    // trace of it (a level of 1/255) in the pixels beside an edge that falls on a pixel's
    // edge: those count as touched, or a part painted beside it would leave them out.
    const bool plain = radius <= 0 && !has_border;
    const Rect touched = plain ? b : Rect{b.x - 1, b.y - 1, b.width + 2, b.height + 2};
    if (!reach(touched, d.value(), cover ? &*cover : nullptr)) return;
    painter_->save();
    if (plain) {
        painter_->fillRect(QRectF(b.x, b.y, b.width, b.height), to_qcolor(background));
        painter_->restore();
        return;
    }
    // A curved outline is drawn at the origin and moved into place: the rasterizer
    // then gives it the same pixels wherever it lies, given where it lies within a
    // pixel, so pixels moved with a scrolled list match those painted there anew.
    painter_->translate(b.x, b.y);
    QRectF r(0, 0, b.width, b.height);
    painter_->setRenderHint(QPainter::Antialiasing, true);
    painter_->setPen(Qt::NoPen);
    if (has_fill) {
        painter_->setBrush(to_qcolor(background));
        painter_->drawRoundedRect(r, radius, radius);
    }
    if (has_border) {
        // The border lies inside the bounds.
        float w = std::min({border.width, b.width / 2, b.height / 2});
        QPainterPath outer, inner;
        outer.addRoundedRect(r, radius, radius);
        float ir = std::max(0.0f, radius - w);
        inner.addRoundedRect(r.adjusted(w, w, -w, -w), ir, ir);
        painter_->setBrush(to_qcolor(border.color));
        painter_->drawPath(outer.subtracted(inner));
    }
    painter_->restore();
}

void Renderer::push_clip(const Rect& r) {
    Rect c = r;
    if (!clips_.empty()) c = c.intersection(clips_.back());
    clips_.push_back(c);
    if (painter_) {
        painter_->save();
        painter_->setClipRect(QRectF(r.x, r.y, r.width, r.height), Qt::IntersectClip);
    }
}

void Renderer::pop_clip() {
    if (clips_.empty()) return;
    clips_.pop_back();
    if (painter_) painter_->restore();
}

void Renderer::push_translation(Vector v) {
    translations_.push_back(translation_);
    translation_ = {translation_.x + v.x, translation_.y + v.y};
    // Clips are kept in the coordinates they were pushed in; move them along.
    for (auto& c : clips_) c = c.translated({-v.x, -v.y});
    if (painter_) {
        painter_->save();
        painter_->translate(v.x, v.y);
    }
}

void Renderer::pop_translation() {
    if (translations_.empty()) return;
    Vector prev = translations_.back();
    translations_.pop_back();
    Vector v{translation_.x - prev.x, translation_.y - prev.y};
    for (auto& c : clips_) c = c.translated(v);
    translation_ = prev;
    if (painter_) painter_->restore();
}

Rect Renderer::clip() const {
    if (clips_.empty()) return {-1e9f, -1e9f, 2e9f, 2e9f};
    return clips_.back();
}

}  // namespace kit
