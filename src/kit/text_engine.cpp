#include "kit/text_engine.h"

#include <QFontDatabase>
#include <QPainter>
#include <QTextOption>
#include <cmath>
#include <functional>

namespace kit::text_engine {

namespace {

std::unique_ptr<Entry> lay_out(const TextSpec& ts, float max_width) {
    auto e = std::make_unique<Entry>();
    e->line_height_px = ts.size * ts.line_height;
    // A text layout breaks lines only at the line separator: a line end of the text
    // (LF, CRLF or CR) becomes one, so paragraphs of a mail body stay apart.
    QString content = to_qstring(ts.content);
    content.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    content.replace(QChar('\r'), QChar::LineSeparator);
    content.replace(QChar('\n'), QChar::LineSeparator);
    e->layout = std::make_unique<QTextLayout>(content, font_for(ts.font, ts.size));
    QTextOption opt;
    opt.setWrapMode(max_width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    opt.setUseDesignMetrics(true);
    e->layout->setTextOption(opt);
    e->layout->setCacheEnabled(true);
    e->layout->beginLayout();
    float y = 0, width = 0, paragraph = 0;
    int lines = 0;
    for (;;) {
        QTextLine line = e->layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(max_width < 0 ? 1e7 : max_width);
        float leading = (e->line_height_px - static_cast<float>(line.height())) / 2;
        line.setPosition(QPointF(0, y + leading));
        y += e->line_height_px;
        const auto natural = static_cast<float>(line.naturalTextWidth());
        width = std::max(width, natural);
        ++lines;
        // A line that ends short of a line end broke for the width.
        const qsizetype end = line.textStart() + line.textLength();
        const bool at_line_end = end >= content.size() || content[end] == QChar::LineSeparator ||
                                 (end > 0 && content[end - 1] == QChar::LineSeparator);
        if (!at_line_end) e->broke_for_width = true;
        // A line set off from the left (right-to-left text aligns right) is placed by
        // the width it was given.
        if (line.x() != 0) e->broke_for_width = true;
        paragraph += natural;
        e->unwrapped_at_least = std::max(e->unwrapped_at_least, paragraph);
        if (at_line_end) paragraph = 0;
    }
    e->layout->endLayout();
    e->size = {std::ceil(width), std::max(1, lines) * e->line_height_px};
    return e;
}

}  // namespace

QString to_qstring(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QFont font_for(Font font, float size) {
    const auto& s = text_settings();
    QFont f;
    if (font == Font::Monospace) {
        f.setFamily(s.mono.empty() ? QFontDatabase::systemFont(QFontDatabase::FixedFont).family()
                                   : QString::fromStdString(s.mono));
        f.setStyleHint(QFont::Monospace);
    } else {
        f.setFamily(s.sans.empty() ? QStringLiteral("sans-serif") : QString::fromStdString(s.sans));
        f.setStyleHint(QFont::SansSerif);
    }
    if (font == Font::Semibold) f.setWeight(QFont::DemiBold);
    if (font == Font::Bold) f.setWeight(QFont::Bold);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(s.antialiasing ? QFont::PreferAntialias : QFont::NoAntialias);
    return f;
}

std::size_t Cache::KeyHash::operator()(const KeyView& k) const {
    std::size_t h = std::hash<std::string_view>()(k.content);
    auto mixin = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mixin(std::hash<float>()(k.size));
    mixin(std::hash<float>()(k.line_height));
    mixin(static_cast<std::size_t>(k.font));
    mixin(std::hash<float>()(k.width));
    return h;
}

const std::shared_ptr<Entry>& Cache::find(const KeyView& key, const TextSpec& ts) {
    if (auto it = current_.find(key); it != current_.end()) return it->second;
    std::shared_ptr<Entry> entry;
    if (auto it = previous_.find(key); it != previous_.end()) {
        entry = std::move(it->second);
        previous_.erase(it);
    } else {
        entry = lay_out(ts, key.width);
    }
    return keep(key, std::move(entry));
}

const std::shared_ptr<Entry>& Cache::keep(const KeyView& key, std::shared_ptr<Entry> entry) {
    const std::size_t weight = key.content.size() * kWeightPerByte + kEntryWeight;
    if (weight_ + weight > kTurnWeight && !current_.empty()) {
        previous_ = std::move(current_);
        current_.clear();
        weight_ = 0;
    }
    weight_ += weight;
    Key kept{std::string(key.content), key.size, key.line_height, key.font, key.width};
    return current_.emplace(std::move(kept), std::move(entry)).first->second;
}

std::shared_ptr<Entry> Cache::kept(const KeyView& key) {
    if (auto it = current_.find(key); it != current_.end()) return it->second;
    auto it = previous_.find(key);
    if (it == previous_.end()) return nullptr;
    std::shared_ptr<Entry> entry = std::move(it->second);
    previous_.erase(it);
    return keep(key, std::move(entry));
}

// Four steps, by what the cache holds of the text:
//   1. unwrapped: no wrapping or no width; the unwrapped layout is the answer;
//   2. unwrapped known: it fits and is the answer, or the wrapped layout is (kept, or
//      laid out now);
//   3. wrapped known: the unwrapped layout is made only where the wrapped one's lines say
//      it could fit; else the wrapped one is the answer;
//   4. neither known: laid out wrapped once, its lines telling whether the unwrapped
//      layout would fit;
// and last, a wrapped answer is also kept under the width of the box it measured.
const Entry& Cache::get(const TextSpec& ts, float max_width) {
    KeyView key{ts.content, ts.size, ts.line_height, ts.font, -1};
    // 1. Unwrapped.
    if (ts.wrapping == Wrapping::None || std::isinf(max_width)) return *find(key, ts);
    // Half-pixel steps keep the number of wrapped variants small while resizing.
    KeyView wrap_key = key;
    wrap_key.width = std::floor(std::max(max_width, 1.0f) * 2) / 2;
    std::shared_ptr<Entry> wrapped;
    if (std::shared_ptr<Entry> natural = kept(key)) {
        // 2. The unwrapped layout is known.
        if (natural->size.width <= max_width) return *natural;
        if (auto it = current_.find(wrap_key); it != current_.end()) return *it->second;
        wrapped = find(wrap_key, ts);
    } else if (const bool now = current_.contains(wrap_key); std::shared_ptr<Entry> w = kept(wrap_key)) {
        // 3. Only the wrapped layout is known.
        if (w->unwrapped_at_least <= max_width) {
            const Entry& unwrapped = *find(key, ts);
            if (unwrapped.size.width <= max_width) return unwrapped;
        }
        if (now) return *w;
        wrapped = std::move(w);
    } else {
        // 4. Neither is known. A text wider than its room is shaped once, wrapped, not
        // unwrapped first to learn that it is: its wrapped lines side by side tell,
        // unless they fall short.
        wrapped = lay_out(ts, wrap_key.width);
        if (!wrapped->broke_for_width) {
            // The unwrapped layout too: it fits, or one piece of it is too wide to break.
            keep(key, wrapped);
            if (wrapped->size.width <= max_width) return *wrapped;
        } else if (wrapped->unwrapped_at_least <= max_width) {
            const Entry& unwrapped = *find(key, ts);
            if (unwrapped.size.width <= max_width) return unwrapped;
        }
        keep(wrap_key, wrapped);
    }
    key = wrap_key;
    // Last: a text drawn in the box its layout measured gets this layout, with the lines it
    // measured: wrapped anew at that width, it may break elsewhere. The last one
    // measured, or brought back from the last turn, holds the width.
    KeyView taken = key;
    taken.width = std::floor(wrapped->size.width * 2) / 2;
    if (taken.width >= 1 && taken.width != key.width) {
        if (auto it = current_.find(taken); it != current_.end())
            it->second = wrapped;
        else
            keep(taken, wrapped);
    }
    return *wrapped;
}

Cache& cache() {
    static Cache c;
    return c;
}

void draw(QPainter& painter, const Entry& entry, const TextSpec& ts, const Rect& box, const QColor& color, float top,
          float bottom) {
    painter.save();
    painter.setPen(color);
    // A line's glyphs reach past its box by the ink margin.
    const float reach = entry.line_height_px + ink_margin(ts.size);
    const int n = entry.layout->lineCount();
    for (int i = 0; i < n; ++i) {
        QTextLine line = entry.layout->lineAt(i);
        const float y = box.y + static_cast<float>(line.y());
        if (y - reach > bottom) break;
        if (y + static_cast<float>(line.height()) + reach < top) continue;
        float off = align_offset(ts.align_x, box.width - static_cast<float>(line.naturalTextWidth()));
        line.draw(&painter, QPointF(box.x + off, box.y));
    }
    painter.restore();
}

}  // namespace kit::text_engine
