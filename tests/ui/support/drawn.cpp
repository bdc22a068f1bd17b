/*
 * Runs a user interface's paint code against a paint engine that stores geometry and colour
 * instead of making pixels, then answers questions about the result. draw() ties a Device and its
 * Recorder to one Drawing, and the engine's callbacks append to it in device coordinates while the
 * painter is active. Pen, brush and transform arrive separately through updateState and are
 * combined with each primitive as it comes. The lookups work afterwards on the stored lists: find
 * and all go through lines, and fill_behind goes through find.
 */
#include "ui/support/drawn.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTextItem>
#include <algorithm>
#include <cmath>

#include "kit/paint.h"

namespace kit_test {

namespace {

class Recorder final : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating transforms itself, so primitives arrive
    // in logical coordinates and must be mapped through transform_ here.
    explicit Recorder(Drawing& out) : QPaintEngine(QPaintEngine::AllFeatures), out_(out) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Qt marks what changed with dirty flags. The unmarked parts keep their earlier values, so
    // they are cached between calls.
    void updateState(const QPaintEngineState& s) override {
        if (s.state() & DirtyPen) pen_ = s.pen();
        if (s.state() & DirtyBrush) brush_ = s.brush();
        if (s.state() & DirtyTransform) transform_ = s.transform();
    }
    void drawTextItem(const QPointF& p, const QTextItem& ti) override {
        QFontMetricsF fm(ti.font());
        // `p` is the left end of the baseline, not the top corner: with y 50, ascent 15 and
        // descent 4 the box runs from 35 to 54.
        QRectF r(p.x(), p.y() - ti.ascent(), ti.width(), ti.ascent() + ti.descent());
        const QRectF box = transform_.mapRect(r);
        QRectF visible = box;
        // The clip's bounds are in logical coordinates like the text, so they take the same
        // transform before the two are intersected.
        if (painter() && painter()->hasClipping())
            visible = box.intersected(transform_.mapRect(painter()->clipBoundingRect()));
        out_.texts.push_back({ti.text().toStdString(), box, pen_.color(), ti.font(), visible});
    }
    void drawRects(const QRectF* rects, int n) override {
        for (int i = 0; i < n; ++i) fill(rects[i]);
    }
    void drawRects(const QRect* rects, int n) override {
        for (int i = 0; i < n; ++i) fill(QRectF(rects[i]));
    }
    // A path is kept as its bounding rectangle, so corners outside a curve count as filled.
    void drawPath(const QPainterPath& path) override { fill(path.boundingRect()); }
    void drawPolygon(const QPointF* pts, int n, PolygonDrawMode) override {
        QPolygonF poly;
        for (int i = 0; i < n; ++i) poly << pts[i];
        fill(poly.boundingRect());
    }
    void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override {
        out_.images.push_back(transform_.mapRect(r));
    }
    void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
        out_.images.push_back(transform_.mapRect(r));
    }

private:
    // A shape drawn without a brush is just an outline. Recording it would let fill_behind take it
    // for a background.
    void fill(const QRectF& r) {
        if (brush_.style() == Qt::NoBrush) return;
        out_.fills.push_back({transform_.mapRect(r), brush_.color()});
    }
    Drawing& out_;
    QPen pen_;
    QBrush brush_;
    QTransform transform_;
};

class Device final : public QPaintDevice {
public:
    Device(Drawing& out, QSize size) : engine_(out), size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                // A fixed resolution keeps the conversion of point sizes to pixels independent of
                // the screen.
                return 96;
            case PdmDepth:
                return 32;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    // Mutable because paintEngine() is const yet has to hand out a non-const engine.
    mutable Recorder engine_;
    QSize size_;
};

}  // namespace

std::vector<DrawnText> Drawing::lines() const {
    std::vector<DrawnText> sorted = texts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const DrawnText& a, const DrawnText& b) {
        if (std::abs(a.rect.bottom() - b.rect.bottom()) > 2) return a.rect.bottom() < b.rect.bottom();
        return a.rect.left() < b.rect.left();
    });
    std::vector<DrawnText> out;
    for (const auto& t : sorted) {
        if (!out.empty()) {
            auto& last = out.back();
            // Runs join when their bottoms differ by at most 2 and the gap between them is under
            // 0.5: runs spanning 10 to 40 and 40.2 to 60 become one text, while one starting at 44
            // stays apart. The joined entry keeps the first run's colour and font.
            if (std::abs(last.rect.bottom() - t.rect.bottom()) <= 2 &&
                std::abs(last.rect.right() - t.rect.left()) < 0.5) {
                last.text += t.text;
                last.rect = last.rect.united(t.rect);
                // A run that was clipped away has a null rectangle here, which united() ignores,
                // so it does not stretch the visible part.
                last.visible = last.visible.united(t.visible);
                continue;
            }
        }
        out.push_back(t);
    }
    return out;
}

std::optional<DrawnText> Drawing::find(const std::string& s) const {
    for (const auto& l : lines())
        if (l.text == s) return l;
    // Falls back to single runs, so part of a joined label can still be found: "3" is found even
    // when it touches "Inbox" and the line reads "Inbox3".
    for (const auto& t : texts)
        if (t.text == s) return t;
    return std::nullopt;
}

std::optional<QColor> Drawing::fill_behind(const std::string& s) const {
    const auto t = find(s);
    if (!t) return std::nullopt;
    const QPointF middle = t->rect.center();
    std::optional<QColor> found;
    double area = 0;
    for (const auto& f : fills) {
        const double a = f.rect.width() * f.rect.height();
        // Size decides, not paint order: with a 300 by 200 panel and an 80 by 24 button both under
        // the middle, the button's colour is returned.
        if (f.rect.contains(middle) && (!found || a < area)) {
            area = a;
            found = f.colour;
        }
    }
    return found;
}

std::vector<std::string> Drawing::all() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) out.push_back(l.text);
    return out;
}

Drawing draw(kit::UserInterface& ui, const kit::Theme& theme, const kit::Appearance& appearance) {
    Drawing out;
    Device dev(out, QSize(static_cast<int>(ui.size().width), static_cast<int>(ui.size().height)));
    QPainter painter(&dev);
    kit::Renderer r(&painter);
    ui.relayout(r);
    ui.draw(r, theme, appearance);
    // The engine writes into `out` by reference, so painting is ended before `out` is returned.
    painter.end();
    return out;
}

}  // namespace kit_test
