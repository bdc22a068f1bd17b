#pragma once
// Colours as straight (not premultiplied) red, green, blue, alpha floats in 0-1.

#include <cstdint>
#include <string_view>

namespace kit {

struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;

    static constexpr Color rgb(float r, float g, float b) { return {r, g, b, 1}; }
    static constexpr Color rgba(float r, float g, float b, float a) { return {r, g, b, a}; }
    // 0xRRGGBB.
    static constexpr Color hex(std::uint32_t v, float a = 1) {
        return {((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f, a};
    }
    static constexpr Color transparent() { return {0, 0, 0, 0}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color white() { return {1, 1, 1, 1}; }

    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    float luma() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
    // 0xRRGGBB of the rounded channels.
    std::uint32_t to_hex() const;

    friend bool operator==(const Color&, const Color&) = default;
};

// (1 - t) a + t b per channel, alpha included.
Color mix(const Color& a, const Color& b, float t);
// Moves the HSL lightness by `amount` (0-1), keeping hue, saturation and alpha.
Color lighten(const Color& c, float amount);
Color darken(const Color& c, float amount);

}  // namespace kit
