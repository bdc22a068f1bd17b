#pragma once
// Text: one string in one font, wrapped at words or kept on one line.

#include <memory>
#include <string>

#include "kit/element.h"
#include "kit/paint.h"

namespace kit {

class TextWidget;

class Text {
public:
    explicit Text(std::string content);
    Text& size(float px);
    Text& line_height(float multiple);
    Text& font(Font f);
    Text& wrapping(Wrapping w);
    // One line that gives way: where it does not fit, its end is cut off with "…".
    Text& elide();
    Text& align_x(Align a);
    Text& align_y(Align a);
    Text& color(Color c);
    Text& width(Length w);
    Text& height(Length h);
    WidgetPtr erase() const;

private:
    std::shared_ptr<TextWidget> w_;
};

inline Text text(std::string content) { return Text(std::move(content)); }

}  // namespace kit
