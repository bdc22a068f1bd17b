#pragma once
// Inside the kit only: Qt's text engine (shaping, font fallback, wrapping) behind a
// cache of laid-out texts, so an unchanged text is shaped once, not on every frame.

#include <QColor>
#include <QFont>
#include <QTextLayout>
#include <memory>
#include <string>
#include <unordered_map>

#include "kit/color.h"
#include "kit/geometry.h"
#include "kit/text_spec.h"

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
    // The text unwrapped is at least this wide: the widest paragraph's lines side by
    // side, without the spaces they broke at. Where no line broke but at a line end,
    // it is the unwrapped width, and the layout is the unwrapped one too.
    float unwrapped_at_least = 0;
    // A line broke for the width, or the width placed one (right-to-left lines align
    // right): the layout is not the unwrapped one.
    bool broke_for_width = false;
    // The text cut to fit `elided_width` on one line, kept from the last time asked.
    mutable std::string elided;
    mutable float elided_width = -1;
};

// Bounded by what it holds, not by time: the entries in use since the last turn are
// kept, the older ones are dropped at the next. A turn comes once the texts laid out
// since the last one weigh kTurnWeight, about the bytes their layouts take (a layout
// keeps some 32 bytes of glyphs per byte of text, and about a kilobyte of its own), so
// the cache holds at most about two turns' worth, and a frame's texts, used again
// frame after frame, are never laid out twice. Reading one mail after another (each
// body laid out once and never again) holds a few dozen bodies' layouts, not every
// one read. An entry returned stays valid until the second turn after it was last used.
class Cache {
public:
    static constexpr std::size_t kEntryWeight = 1024;
    static constexpr std::size_t kWeightPerByte = 32;
    static constexpr std::size_t kTurnWeight = std::size_t{8} << 20;

    // The layout of `ts` wrapped to `max_width` (ignored without wrapping).
    const Entry& get(const TextSpec& ts, float max_width);
    void clear() {
        current_.clear();
        previous_.clear();
        weight_ = 0;
    }
    std::size_t size() const { return current_.size() + previous_.size(); }

private:
    // A key as looked up: the text is copied only into the key of an entry kept.
    struct KeyView {
        std::string_view content;
        float size;
        float line_height;
        Font font;
        float width;  // -1 for the unwrapped layout
        bool operator==(const KeyView&) const = default;
    };
    struct Key {
        std::string content;
        float size;
        float line_height;
        Font font;
        float width;
        KeyView view() const { return {content, size, line_height, font, width}; }
    };
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyView& k) const;
        std::size_t operator()(const Key& k) const { return (*this)(k.view()); }
    };
    struct KeyEqual {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return view_of(a) == view_of(b);
        }
        static KeyView view_of(const Key& k) { return k.view(); }
        static const KeyView& view_of(const KeyView& k) { return k; }
    };
    using Map = std::unordered_map<Key, std::shared_ptr<Entry>, KeyHash, KeyEqual>;
    // The entry of `key`, from this turn, the last one, or laid out now.
    const std::shared_ptr<Entry>& find(const KeyView& key, const TextSpec& ts);
    // The entry of `key` from this turn or the last one; null when neither has it.
    std::shared_ptr<Entry> kept(const KeyView& key);
    // Keeps `entry` under `key` in this turn.
    const std::shared_ptr<Entry>& keep(const KeyView& key, std::shared_ptr<Entry> entry);

    Map current_;   // used since the last turn
    Map previous_;  // used in the turn before, and not since
    std::size_t weight_ = 0;  // of current_
};

// The cache of the GUI thread.
Cache& cache();

// How far a text's glyphs may reach past the boxes of its lines (accents above, tails
// below, italics and kerning at the sides), for a text of `size`: what a text's mark
// covers around its box, and how far past the part being painted its lines are drawn.
inline float ink_margin(float size) { return 0.4f * size + 2; }

// Draws the lines of `entry` in `box`; only those that may reach from `top` to `bottom`
// (the painter's coordinates), where the painter can put pixels.
void draw(QPainter& painter, const Entry& entry, const TextSpec& ts, const Rect& box, const QColor& color,
          float top = -kInfinity, float bottom = kInfinity);

}  // namespace text_engine
}  // namespace kit
