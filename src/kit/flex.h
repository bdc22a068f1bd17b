#pragma once
// Row and column: children side by side or one below the other, with spacing,
// padding and cross-axis alignment. A keyed column matches child state by key.
// A row shares the width it has among its children; a column never squeezes a child
// below the height it needs: what does not fit runs past its end, to be clipped or
// scrolled by whoever holds it.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "kit/element.h"

namespace kit {

class FlexWidget;

class Flex {
public:
    Flex& push(AnyElement child);
    Flex& spacing(float px);
    Flex& padding(Padding p);
    Flex& width(Length w);
    Flex& height(Length h);
    Flex& max_width(float px);
    // Alignment of the children across the main axis.
    Flex& align(Align a);
    Flex& clip(bool on = true);
    // In a row where the children that do not fill do not all fit, the earlier ones
    // give way: the later ones are measured first and keep their width (a title
    // before buttons).
    Flex& first_gives_way(bool on = true);
    WidgetPtr erase() const;

protected:
    Flex(bool horizontal, std::vector<AnyElement> children);
    std::shared_ptr<FlexWidget> w_;
};

class Row : public Flex {
public:
    explicit Row(std::vector<AnyElement> children = {}) : Flex(true, std::move(children)) {}
};

class Column : public Flex {
public:
    explicit Column(std::vector<AnyElement> children = {}) : Flex(false, std::move(children)) {}
};

inline Row row(std::initializer_list<AnyElement> children) { return Row(children); }
inline Row row(std::vector<AnyElement> children) { return Row(std::move(children)); }
inline Column column(std::initializer_list<AnyElement> children) { return Column(children); }
inline Column column(std::vector<AnyElement> children) { return Column(std::move(children)); }

// A column whose children keep their widget state by key when rows move.
class KeyedColumn : public Flex {
public:
    KeyedColumn() : Flex(false, {}) {}
    explicit KeyedColumn(std::vector<std::pair<std::uint64_t, AnyElement>> children);
    KeyedColumn& push(std::uint64_t key, AnyElement child);
};

inline KeyedColumn keyed_column(std::vector<std::pair<std::uint64_t, AnyElement>> children) {
    return KeyedColumn(std::move(children));
}

}  // namespace kit
