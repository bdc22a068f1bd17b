#pragma once
// Stack: layers drawn over each other. The pointer belongs to the topmost layer that
// occupies it; the layers below see no pointer there.

#include <initializer_list>
#include <memory>
#include <vector>

#include "kit/element.h"

namespace kit {

class StackWidget;

class Stack {
public:
    explicit Stack(std::vector<AnyElement> layers);
    Stack& push(AnyElement layer);
    Stack& width(Length w);
    Stack& height(Length h);
    WidgetPtr erase() const;

private:
    std::shared_ptr<StackWidget> w_;
};

inline Stack stack(std::initializer_list<AnyElement> layers) { return Stack(layers); }
inline Stack stack(std::vector<AnyElement> layers) { return Stack(std::move(layers)); }

}  // namespace kit
