#pragma once
// Inside the kit only: Qt's text engine (shaping, font fallback, wrapping) behind a
// cache of laid-out texts, so an unchanged text is shaped once, not on every frame.

#include <QColor>
#include <QFont>
#include <QTextLayout>
#include <memory>
#include <string>
#include <unordered_map>

#include "kit/paint.h"

class QPainter;

namespace kit {

QColor to_qcolor(const Color& c);

namespace text_engine {

QFont font_for(Font font, float size);
QString to_qstring(std::string_view s);

struct Entry {
    Size size;
    float line_height_px = 0;
    std::unique_ptr<QTextLayout> layout;
};

class Cache {
public:
    // The layout of `ts` wrapped to `max_width` (ignored without wrapping).
    const Entry& get(const TextSpec& ts, float max_width);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Key {
        std::string content;
        float size;
        float line_height;
        Font font;
        float width;  // -1 for the unwrapped layout
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const;
    };
    std::unordered_map<Key, std::unique_ptr<Entry>, KeyHash> entries_;
};

// The cache of the GUI thread.
Cache& cache();

void draw(QPainter& painter, const Entry& entry, const TextSpec& ts, const Rect& box, const QColor& color);

}  // namespace text_engine
}  // namespace kit
