#pragma once
// Wrap: children side by side at the widths they ask for, going on to a new line where
// the next one does not fit. A child that fills takes what its line leaves, so a title
// before a group of buttons stands on the buttons' line while both fit whole, and on a
// line of its own above them when they do not.

#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/element.h"

namespace kit {

class WrapWidget;

class Wrap {
public:
    explicit Wrap(std::vector<AnyElement> children = {});
    Wrap& push(AnyElement child);
    // Between children on one line, and between lines.
    Wrap& spacing(float px);
    Wrap& line_spacing(float px);
    Wrap& width(Length w);
    // Alignment of each child across its line.
    Wrap& align(Align a);
    WidgetPtr erase() const;

private:
    std::shared_ptr<WrapWidget> w_;
};

inline Wrap wrap(std::initializer_list<AnyElement> children) { return Wrap(children); }
inline Wrap wrap(std::vector<AnyElement> children) { return Wrap(std::move(children)); }

}  // namespace kit
