#pragma once
// What decides how a text is shaped: its content, size, line height, font, wrapping and
// alignment, and the program's font families. Both the renderer (paint.h) and the layouts
// it draws (text_engine.h) read it.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/geometry.h"

namespace kit {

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

}  // namespace kit
