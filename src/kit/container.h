/*
 * A builder over a shared ContainerWidget: setters return the same Container, so calls can be
 * chained, and erase() gives the widget out as a WidgetPtr.
 */
#pragma once
// Container: one child in a box with padding, alignment, a size and a style.

#include <memory>

#include "kit/element.h"
#include "kit/style.h"

namespace kit {

class ContainerWidget;

class Container {
public:
    explicit Container(AnyElement content);
    Container& width(Length w);
    Container& height(Length h);
    Container& max_width(float px);
    Container& max_height(float px);
    Container& padding(Padding p);
    Container& align_x(Align a);
    Container& align_y(Align a);
    Container& center_x() { return align_x(Align::Center); }
    Container& center_y() { return align_y(Align::Center); }
    Container& center() { return center_x().center_y(); }
    Container& clip(bool on = true);
    Container& style(ContainerStyleFn f);
    // A fixed style for all themes; the overload above is asked with the theme at each draw.
    Container& style(ContainerStyle s);
    WidgetPtr erase() const;

private:
    // Shared with the pointers erase() returns, so setters reach it through unshared().
    std::shared_ptr<ContainerWidget> w_;
};

inline Container container(AnyElement content) { return Container(std::move(content)); }

}  // namespace kit
