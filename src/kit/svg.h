#pragma once
// SVG image parsed from text in memory, optionally tinted: every painted pixel takes
// the tint colour, keeping its coverage.

#include <memory>
#include <optional>
#include <string>

#include "kit/element.h"

namespace kit {

class SvgWidget;

class Svg {
public:
    explicit Svg(std::string document);
    Svg& width(Length w);
    Svg& height(Length h);
    Svg& color(Color tint);
    Svg& opacity(float a);
    WidgetPtr erase() const;

private:
    std::shared_ptr<SvgWidget> w_;
};

inline Svg svg(std::string document) { return Svg(std::move(document)); }

}  // namespace kit
