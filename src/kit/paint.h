#pragma once
// The renderer widgets draw with: QPainter underneath (raster everywhere), and the
// text engine with its layout cache. Views never see it; custom widgets pass it on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/color.h"
#include "kit/geometry.h"

class QPainter;

namespace kit {

struct Border {
    Color color = Color::transparent();
    float width = 0;
    float radius = 0;
};

enum class Font : std::uint8_t { Default, Monospace, Semibold, Bold };
enum class Wrapping : std::uint8_t { None, Word };

// Everything that decides how a text is shaped and how big it is.
struct TextSpec {
    std::string_view content;
    float size = 16;
    float line_height = 1.3f;  // a multiple of the size
    Font font = Font::Default;
    Wrapping wrapping = Wrapping::Word;
    Align align_x = Align::Start;
};

// Font families and the default text size of the whole program.
struct TextSettings {
    std::string sans;  // empty: the system's sans-serif face
    std::string mono;  // empty: the system's monospace face
    float default_size = 16;
    bool antialiasing = true;
};
void configure_text(const TextSettings& settings);
const TextSettings& text_settings();
// Drops every cached text layout (after a font change).
void clear_text_cache();

class Renderer {
public:
    // A renderer without a painter measures but draws nothing.
    explicit Renderer(QPainter* painter = nullptr);
    QPainter* painter() const { return painter_; }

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
    // A focused text field says where it drew its caret (for the input method).
    void set_caret(const Rect& r) { caret_ = r.translated(translation_); }
    const std::optional<Rect>& caret() const { return caret_; }

private:
    QPainter* painter_;
    std::vector<Rect> clips_;
    Vector translation_;
    std::vector<Vector> translations_;
    std::optional<Rect> caret_;
};

}  // namespace kit
