#pragma once
// Progress bar: a value within a range as a filled share of a bar.

#include <functional>
#include <memory>

#include "kit/element.h"
#include "kit/paint.h"
#include "kit/theme.h"

namespace kit {

namespace progress_bar_style {
struct Style {
    Color background;
    Color bar;
    Border border;
};
using StyleFn = std::function<Style(const Theme&)>;
Style primary(const Theme&);
}  // namespace progress_bar_style

class ProgressBarWidget;

class ProgressBar {
public:
    ProgressBar(float min, float max, float value);
    ProgressBar& width(Length w);
    ProgressBar& height(Length h);
    ProgressBar& style(progress_bar_style::StyleFn f);
    WidgetPtr erase() const;

private:
    std::shared_ptr<ProgressBarWidget> w_;
};

inline ProgressBar progress_bar(float min, float max, float value) { return ProgressBar(min, max, value); }

}  // namespace kit
