#pragma once
// Inside the kit: the layout of a box around one child, shared by container and button.

#include <functional>

#include "kit/layout.h"
#include "kit/list.h"

namespace kit {

struct BoxLayout {
    Length width = Shrink;
    Length height = Shrink;
    float max_width = kInfinity;
    float max_height = kInfinity;
    Padding padding;
    Align align_x = Align::Start;
    Align align_y = Align::Start;

    Lengths fluid(Lengths child) const { return {width.fluid_with(child.width), height.fluid_with(child.height)}; }

    // Lays out the child inside the padding and places it by the alignment.
    Node layout(Lengths lengths, const Limits& limits, const std::function<Node(const Limits&)>& child) const {
        Limits l = limits.width(lengths.width).height(lengths.height).max_width(max_width).max_height(max_height);
        Limits inner = l.shrink(padding);
        Node c = [&] {
            // A child at the top starts below the padding; one placed lower is told nothing.
            detail::ShiftSpan shift(align_y == Align::Start ? padding.top : 0);
            return child(inner.loosened());
        }();
        Size size = l.resolve(lengths.width, lengths.height,
                              {c.size.width + padding.horizontal(), c.size.height + padding.vertical()});
        float free_w = size.width - padding.horizontal() - c.size.width;
        float free_h = size.height - padding.vertical() - c.size.height;
        c.move_to({padding.left + align_offset(align_x, free_w), padding.top + align_offset(align_y, free_h)});
        std::vector<Node> kids;
        kids.push_back(std::move(c));
        return Node(size, std::move(kids));
    }
};

}  // namespace kit
