#pragma once
// What a frame drew, as a list of marks in drawing order: for each thing painted, the
// part of the window it may touch and a digest of everything else that decides its
// pixels. Two frames' lists tell which parts of the window differ between them, so a
// window repaints only those.

#include <boost/pfr.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/color.h"
#include "kit/geometry.h"

namespace kit {

struct Mark {
    // Window coordinates. It holds all the mark's ink: every pixel painting the mark may
    // change lies inside it (antialiasing included), so a repaint of it is a repaint of
    // its pixels. The comparison below rests on that.
    Rect extent;
    // What decides its pixels apart from where it lies down the window: what is drawn,
    // relative to the extent, how a clip cuts it, where it lies across and where within
    // a pixel. Two marks of one look whose extents lie a whole number of pixels apart
    // one above the other paint the same pixels that far apart.
    std::uint64_t look = 0;
    // The look and the extent: the same pixels in the same place.
    std::uint64_t digest = 0;
    // The scroll area it was drawn in (an index into the frame's areas), or -1.
    int area = -1;
    // A plain fill: the rect it paints in one colour (window coordinates).
    std::optional<Rect> cover;
    bool operator==(const Mark& o) const { return digest == o.digest; }
};

// A scrollable's viewport (window coordinates) and how far its content is scrolled.
struct ScrollArea {
    Rect viewport;
    Vector offset;
    const void* identity = nullptr;
    int parent = -1;  // the area it lies in, or -1
};

struct Frame {
    std::vector<Mark> marks;
    std::vector<ScrollArea> areas;
};

// How a window can go from one frame to the next: move the pixels of `scroll` (a band
// of a scroll area's viewport, whole pixels; none when nothing is to move) down by `dy`,
// then repaint `parts`. The pixels move when the area's content scrolled by whole
// pixels, or when, its offset the same, a run of its rows moved up or down (a row
// taken out above them or put back).
struct Changes {
    std::optional<Rect> scroll;
    float dy = 0;
    std::vector<Rect> parts;
};
Changes changes(const Frame& before, const Frame& after);

// The parts of the window where `after` may look different from `before`: every
// mark of either frame that the other does not have, in the same order relative to
// the marks both have. Whole pixels, merged where they touch, and into bands of the
// window when there are many. A pixel outside them is covered by the same marks in
// the same order in both frames.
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
    // Positions to a 256th of a pixel: the same place reached by other sums of floats
    // (a scroll offset taken off and added back) counts as the same.
    Digest& add(const Rect& r) { return at(r.x).at(r.y).at(r.width).at(r.height); }
    Digest& add(const Color& c) { return add(c.r).add(c.g).add(c.b).add(c.a); }
    Digest& add(std::string_view s);
    // Every field of a plain value (the TextSpec of a text, a border, a widget's style), in order,
    // walked through: a field added to such a type later is in the digest without being
    // named anywhere.
    template <class T>
    Digest& add_fields(const T& v) {
        boost::pfr::for_each_field(v, [this](const auto& f) { field(f); });
        return *this;
    }
    std::uint64_t value() const { return h_; }

private:
    template <class F>
    void field(const F& f) {
        if constexpr (std::is_same_v<F, float>)
            add(f);
        else if constexpr (std::is_enum_v<F> || std::is_integral_v<F>)
            add(static_cast<std::uint64_t>(f));
        else if constexpr (std::is_same_v<F, std::string_view> || std::is_same_v<F, std::string>)
            add(std::string_view(f));
        else if constexpr (std::is_same_v<F, Color> || std::is_same_v<F, Rect>)
            add(f);
        else if constexpr (std::is_pointer_v<F>)
            add(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(f)));
        else if constexpr (is_optional<F>::value) {
            add(std::uint64_t{f.has_value()});
            if (f) field(*f);
        } else if constexpr (is_vector<F>::value) {
            add(std::uint64_t{f.size()});
            for (const auto& e : f) field(e);
        } else
            add_fields(f);
    }
    template <class F>
    struct is_optional : std::false_type {};
    template <class F>
    struct is_optional<std::optional<F>> : std::true_type {};
    template <class F>
    struct is_vector : std::false_type {};
    template <class F>
    struct is_vector<std::vector<F>> : std::true_type {};
    Digest& at(float v) { return add(static_cast<std::uint64_t>(std::llround(static_cast<double>(v) * 256))); }
    std::uint64_t h_;
};

}  // namespace kit
