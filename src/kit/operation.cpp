/*
 * Carries out focus and scroll requests as visitors that are shown widgets one at a time and act
 * on those whose id matches. The factories at the end wrap each visitor as a plain operation, and
 * the scrolling ones report how many changes they made.
 */
#include "kit/operation.h"

namespace kit::detail {

namespace {

class FocusOp final : public Operation {
public:
    explicit FocusOp(std::optional<WidgetId> id) : id_(id) {}
    void focusable(Focusable& f, const std::optional<WidgetId>& id) override {
        // Without the first test, a request to unfocus would match widgets that have no id, as two
        // empty optionals compare equal.
        if (id_ && id == id_)
            f.focus();
        else
            f.unfocus();
    }

private:
    std::optional<WidgetId> id_;
};

class ScrollOp final : public Operation {
public:
    ScrollOp(WidgetId id, std::optional<AbsoluteOffset> abs, std::optional<RelativeOffset> rel)
        : id_(id), abs_(abs), rel_(rel) {}
    bool moves_focus() const override { return false; }
    std::optional<std::size_t> changes() const override { return changed_; }
    void scrollable(Scrollable& s, const std::optional<WidgetId>& id, const Rect&, Size) override {
        if (id != id_) return;
        // Counts the scrollables matched, even if the offset ends up where it was.
        ++changed_;
        if (abs_) s.scroll_to(*abs_);
        if (rel_) s.snap_to(*rel_);
    }

private:
    WidgetId id_;
    std::optional<AbsoluteOffset> abs_;
    std::optional<RelativeOffset> rel_;
    std::size_t changed_ = 0;
};

class IntoViewOp final : public Operation {
public:
    IntoViewOp(WidgetId id, float top, float bottom) : id_(id), top_(top), bottom_(bottom) {}
    bool moves_focus() const override { return false; }
    std::optional<std::size_t> changes() const override { return changed_; }
    void scrollable(Scrollable& s, const std::optional<WidgetId>& id, const Rect& bounds, Size) override {
        if (id != id_) return;
        AbsoluteOffset o = s.current_offset();
        const float y = o.y;
        // With a height of 100 and an offset of 50, the view is 50 to 150. A span of 120 to 180
        // ends below it and gives 180 - 100 = 80; one of 120 to 260 is too tall and gives its top,
        // 120.
        if (top_ < y || bottom_ - top_ > bounds.height)
            o.y = top_;
        else if (bottom_ > y + bounds.height)
            o.y = bottom_ - bounds.height;
        // Counts only real moves, unlike the plain scroll; the horizontal offset is passed back as
        // it was.
        if (o.y != y) {
            ++changed_;
            s.scroll_to(o);
        }
    }

private:
    WidgetId id_;
    float top_, bottom_;
    std::size_t changed_ = 0;
};

}  // namespace

std::unique_ptr<Operation> focus_operation(WidgetId id) { return std::make_unique<FocusOp>(id); }
std::unique_ptr<Operation> unfocus_operation() { return std::make_unique<FocusOp>(std::nullopt); }
std::unique_ptr<Operation> scroll_operation(WidgetId id, AbsoluteOffset o) {
    return std::make_unique<ScrollOp>(id, o, std::nullopt);
}
std::unique_ptr<Operation> snap_operation(WidgetId id, RelativeOffset o) {
    return std::make_unique<ScrollOp>(id, std::nullopt, o);
}

std::unique_ptr<Operation> into_view_operation(WidgetId id, float top, float bottom) {
    return std::make_unique<IntoViewOp>(id, top, bottom);
}

}  // namespace kit::detail
