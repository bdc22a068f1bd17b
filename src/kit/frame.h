#pragma once
// What a frame drew, as a list of marks in drawing order: for each thing painted, the
// part of the window it may touch and a digest of everything else that decides its
// pixels. Two frames' lists tell which parts of the window differ between them, so a
// window repaints only those.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "kit/color.h"
#include "kit/geometry.h"

namespace kit {

struct Mark {
    Rect extent;  // window coordinates
    std::uint64_t digest = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
};

struct Frame {
    std::vector<Mark> marks;
};

// The parts of the window where `after` may look different from `before`: every
// mark of either frame that the other does not have, in the same order relative to
// the marks both have. Whole pixels, merged where they touch. A pixel outside them
// is covered by the same marks in the same order in both frames.
std::vector<Rect> changed(const Frame& before, const Frame& after);

// Builds a digest from the values that decide a mark's pixels.
class Digest {
public:
    explicit Digest(std::uint64_t kind) : h_(kind * 0x9e3779b97f4a7c15ULL) {}
    Digest& add(std::uint64_t v) {
        h_ ^= v + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
        h_ *= 0xff51afd7ed558ccdULL;
        h_ ^= h_ >> 33;
        return *this;
    }
    Digest& add(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return add(std::uint64_t{bits});
    }
    Digest& add(const Rect& r) { return add(r.x).add(r.y).add(r.width).add(r.height); }
    Digest& add(const Color& c) { return add(c.r).add(c.g).add(c.b).add(c.a); }
    Digest& add(std::string_view s);
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_;
};

}  // namespace kit
