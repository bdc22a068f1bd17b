/*
 * Lays out and paints SVG documents held as text. The builder fills in a widget; layout asks the
 * shared cache for the parsed document to learn its natural size, and draw asks the same cache for
 * a picture rasterised at the exact device size. Both caches are keyed by the document text, so
 * elements showing the same icon share one parse and, at equal size and tint, one picture.
 */
#include "kit/svg.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <unordered_map>

#include "kit/describe.h"
#include "kit/frame.h"
#include "kit/paint.h"

namespace kit {

namespace {

// Parsed documents and their rasterised, tinted pictures, shared by every SVG element.
class SvgCache {
public:
    QSvgRenderer* renderer(const std::string& doc) {
        auto it = renderers_.find(doc);
        if (it == renderers_.end()) {
            auto r = std::make_unique<QSvgRenderer>(QByteArray::fromStdString(doc));
            it = renderers_.emplace(doc, std::move(r)).first;
        }
        // A document that failed to parse stays in the map, so it is not parsed again on the next
        // call; callers get null for it. The cache keeps ownership of the renderer.
        return it->second->isValid() ? it->second.get() : nullptr;
    }
    const QImage* image(const std::string& doc, int w, int h, std::optional<Color> tint) {
        std::string key = doc;
        key += '|' + std::to_string(w) + 'x' + std::to_string(h);
        // The tint belongs in the key because it is baked into the pixels. Opacity does not, as
        // draw() applies it while painting.
        if (tint) key += '|' + std::to_string(tint->to_hex()) + ':' + std::to_string(tint->a);
        auto it = images_.find(key);
        if (it != images_.end()) return &it->second;
        QSvgRenderer* r = renderer(doc);
        if (!r) return nullptr;
        // Emptying the map frees every picture handed out before, so a returned pointer must be
        // used before the next call to image().
        if (images_.size() > 4096) images_.clear();
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing, true);
            r->render(&p, QRectF(0, 0, w, h));
            if (tint) {
                // SourceIn scales the fill by the alpha already painted: a pixel covered by half
                // gets the tint at half its alpha, and empty ones stay transparent.
                p.setCompositionMode(QPainter::CompositionMode_SourceIn);
                p.fillRect(img.rect(), QColor::fromRgbF(tint->r, tint->g, tint->b, tint->a));
            }
        }
        return &images_.emplace(key, std::move(img)).first->second;
    }

private:
    std::unordered_map<std::string, std::unique_ptr<QSvgRenderer>> renderers_;
    std::unordered_map<std::string, QImage> images_;
};

SvgCache& cache() {
    static SvgCache c;
    return c;
}

}  // namespace

class SvgWidget final : public Widget {
public:
    std::string document;
    Length width = Fill;
    Length height = Shrink;
    std::optional<Color> tint;
    float opacity = 1;

    Lengths size() const override { return {width, height}; }
    void describe(const Tree&, const Layout& layout, Description& out) const override {
        auto scope = out.add("svg", "", std::nullopt, layout.bounds());
    }
    Node layout(Tree&, Renderer&, const Limits& limits) const override {
        // Used when the document is invalid or has no size, which also keeps the division by
        // natural.width below away from zero.
        Size natural{24, 24};
        if (QSvgRenderer* r = cache().renderer(document)) {
            QSize s = r->defaultSize();
            if (s.width() > 0 && s.height() > 0)
                natural = {static_cast<float>(s.width()), static_cast<float>(s.height())};
        }
        Limits l = limits.width(width).height(height);
        // The sides are resolved separately, so a shrinking height is then derived from the width:
        // a 48 by 24 picture made 200 wide becomes 100 high, or less if the limit is lower.
        Size size = l.resolve(width, height, natural);
        // Keep the aspect ratio when only one side is given.
        if (height.kind() == Length::Kind::Shrink && width.kind() != Length::Kind::Shrink)
            size.height = std::min(l.max.height, size.width * natural.height / natural.width);
        return Node(size);
    }
    void draw(const Tree&, Renderer& r, const Theme&, const DrawStyle&, const Layout& layout, const Cursor&,
              const Rect& viewport) const override {
        Rect b = layout.bounds();
        if (!b.intersects(viewport) || b.width < 1 || b.height < 1) return;
        // The digest covers what changes the pixels besides the bounds, so a new visual property
        // has to be added here too.
        Digest d(0);
        d.add(document).add(opacity);
        if (tint) d.add(*tint);
        QPainter* painter = r.custom(b, d);
        if (!painter) return;
        QPainter& p = *painter;
        // Rasterise at the device scale so icons stay sharp.
        qreal scale = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // Rounds up so a fractional size still gets full pixels: 10.5 at scale 2 gives 21, at
        // scale 1 it gives 11.
        int w = static_cast<int>(std::ceil(b.width * scale)), h = static_cast<int>(std::ceil(b.height * scale));
        const QImage* img = cache().image(document, w, h, tint);
        if (!img) return;
        p.save();
        // Multiplies with the painter's current opacity: 0.5 inside 0.5 paints at 0.25.
        p.setOpacity(p.opacity() * opacity);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRectF(b.x, b.y, b.width, b.height), *img);
        p.restore();
    }
};

Svg::Svg(std::string document) : w_(std::make_shared<SvgWidget>()) { w_->document = std::move(document); }
Svg& Svg::width(Length w) { return unshared(w_)->width = w, *this; }
Svg& Svg::height(Length h) { return unshared(w_)->height = h, *this; }
Svg& Svg::color(Color tint) { return unshared(w_)->tint = tint, *this; }
Svg& Svg::opacity(float a) { return unshared(w_)->opacity = a, *this; }
WidgetPtr Svg::erase() const { return w_; }

}  // namespace kit
