#pragma once
// Lengths, layout limits and the layout tree that widgets produce.

#include <cstdint>
#include <vector>

#include "kit/geometry.h"

namespace kit {

// How a widget wants to use space along one axis.
class Length {
public:
    enum class Kind : std::uint8_t { Fill, FillPortion, Shrink, Fixed };

    constexpr Length() = default;
    constexpr Length(float px) : kind_(Kind::Fixed), value_(px) {}  // NOLINT: a number is a fixed length
    static constexpr Length fill() { return Length(Kind::Fill, 1); }
    static constexpr Length portion(std::uint16_t n) { return Length(Kind::FillPortion, n); }
    static constexpr Length shrink() { return Length(Kind::Shrink, 0); }
    static constexpr Length fixed(float px) { return Length(Kind::Fixed, px); }

    Kind kind() const { return kind_; }
    float value() const { return value_; }
    // Share of the free space: 0 for Shrink and Fixed.
    float fill_factor() const { return kind_ == Kind::Fill ? 1 : kind_ == Kind::FillPortion ? value_ : 0; }
    bool is_fill() const { return fill_factor() > 0; }
    // A Shrink box around a filling child fills too.
    Length fluid_with(const Length& child) const { return kind_ == Kind::Shrink && child.is_fill() ? fill() : *this; }

    friend bool operator==(const Length&, const Length&) = default;

private:
    constexpr Length(Kind k, float v) : kind_(k), value_(v) {}
    Kind kind_ = Kind::Shrink;
    float value_ = 0;
};

inline constexpr Length Fill = Length::fill();
inline constexpr Length Shrink = Length::shrink();
constexpr Length FillPortion(std::uint16_t n) { return Length::portion(n); }
constexpr Length Fixed(float px) { return Length::fixed(px); }

struct Lengths {
    Length width;
    Length height;
};

// The smallest and largest size a widget may take.
struct Limits {
    Size min;
    Size max{kInfinity, kInfinity};

    static Limits loose(Size max) { return {{0, 0}, max}; }
    Limits loosened() const { return {{0, 0}, max}; }
    Limits width(Length w) const;
    Limits height(Length h) const;
    Limits max_width(float w) const;
    Limits max_height(float h) const;
    Limits shrink(const Padding& p) const;
    // The size a widget of these lengths takes, given what its content needs.
    Size resolve(Length w, Length h, Size intrinsic) const;
};

// One box of a laid-out tree; `position` is relative to the parent box.
struct Node {
    Point position;
    Size size;
    std::vector<Node> children;

    Node() = default;
    explicit Node(Size s) : size(s) {}
    Node(Size s, std::vector<Node> c) : size(s), children(std::move(c)) {}
    Node& move_to(Point p) {
        position = p;
        return *this;
    }
};

// A node seen at its absolute place in the window.
class Layout {
public:
    Layout(const Node& node, Point origin) : node_(&node), origin_(origin) {}

    Rect bounds() const {
        return {origin_.x + node_->position.x, origin_.y + node_->position.y, node_->size.width, node_->size.height};
    }
    std::size_t child_count() const { return node_->children.size(); }
    Layout child(std::size_t i) const {
        Rect b = bounds();
        return Layout(node_->children[i], {b.x, b.y});
    }
    // The same node moved by `v` (scrolled content).
    Layout translated(Vector v) const { return Layout(*node_, {origin_.x + v.x, origin_.y + v.y}); }
    const Node& node() const { return *node_; }

private:
    const Node* node_;
    Point origin_;
};

}  // namespace kit
