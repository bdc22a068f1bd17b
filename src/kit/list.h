#pragma once
// FixedList: a column of rows of one height of which only those in view, and a margin
// beyond each edge, exist as widgets. Its extent comes from the row count, so the
// scrollable around it moves over the whole list while the tree holds a screenful.
//
// The list learns what is in view from the scrollable whose content it is, and lays
// out the rows there as the offset moves. Placed deeper inside that content, in
// columns and boxes aligned at the top, it is told how far below the content's top it
// sits; elsewhere it is off by whatever comes before it (the margin covers a few
// pixels of padding). Outside any scrollable it holds the rows its height limit can
// show, or all of them.
//
// `build(i)` makes row i when the row comes into view: during the rebuild that follows
// the view call and during any layout until the next view call replaces the list. It
// may refer to the state the view was given, which must stay put until then (the
// application's state does: it changes only in update, and a rebuild follows).

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/element.h"

namespace kit {

class FixedListWidget;

class FixedList {
public:
    FixedList(std::size_t count, float row_height, std::function<AnyElement(std::size_t)> build);
    // Between two rows.
    FixedList& spacing(float px);
    FixedList& padding(Padding p);
    FixedList& width(Length w);
    // Rows held beyond each edge of the view.
    FixedList& margin(std::size_t rows);
    // A key per row: a row keeps its widget state by key when rows come and go before
    // it (an archived row above). Without one, state stays with the index.
    FixedList& key(std::function<std::uint64_t(std::size_t)> key);
    WidgetPtr erase() const;

private:
    std::shared_ptr<FixedListWidget> w_;
};

template <class F>
FixedList fixed_list(std::size_t count, float row_height, F build) {
    return FixedList(count, row_height,
                     [build = std::move(build)](std::size_t i) -> AnyElement { return AnyElement(build(i)); });
}

namespace detail {

// The span of a scrollable's content in view, in content coordinates, while the
// scrollable lays out its content; `used` tells it that a list depends on it.
struct VisibleSpan {
    float top = 0;
    float bottom = 0;
    bool used = false;
};

// Makes `span` the one that lists see while it lives (the innermost scrollable's).
class ShowSpan {
public:
    explicit ShowSpan(VisibleSpan& span);
    ~ShowSpan();
    ShowSpan(const ShowSpan&) = delete;
    ShowSpan& operator=(const ShowSpan&) = delete;

private:
    VisibleSpan* outer_;
};

VisibleSpan* visible_span();

// While it lives, lists see the span from a child `dy` below its parent's top: a
// column or a box lays out a child whose place it knows before the child's layout.
// Nothing without a span to move.
class ShiftSpan {
public:
    explicit ShiftSpan(float dy);
    ~ShiftSpan();
    ShiftSpan(const ShiftSpan&) = delete;
    ShiftSpan& operator=(const ShiftSpan&) = delete;

private:
    VisibleSpan* outer_;
    VisibleSpan shifted_;
};

}  // namespace detail

}  // namespace kit
