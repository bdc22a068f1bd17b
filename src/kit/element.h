#pragma once
// Element<Message>: a widget whose messages are of the application's type. Inside the
// kit messages travel type-erased (std::any); the type is restored at the update call.

#include <any>
#include <functional>
#include <utility>

#include "kit/widget.h"

namespace kit {

// A widget whose message type is not tracked (what builders and containers hold).
class AnyElement {
public:
    AnyElement() = default;
    explicit AnyElement(WidgetPtr w) : widget_(std::move(w)) {}
    template <class B>
    requires requires(const B& b) { b.erase(); }
    AnyElement(const B& builder) : widget_(builder.erase()) {}  // NOLINT: builders convert implicitly
    const WidgetPtr& widget() const { return widget_; }
    WidgetPtr erase() const { return widget_; }

private:
    WidgetPtr widget_;
};

// Wraps `w` so that each of its messages passes through `f`.
WidgetPtr map_widget(WidgetPtr w, std::function<std::any(std::any)> f);

template <class Message>
class Element {
public:
    Element();
    explicit Element(WidgetPtr w) : widget_(std::move(w)) {}
    template <class B>
    requires requires(const B& b) { b.erase(); }
    Element(const B& builder) : widget_(builder.erase()) {}  // NOLINT: builders convert implicitly

    const WidgetPtr& widget() const { return widget_; }
    WidgetPtr erase() const { return widget_; }

    template <class F>
    auto map(F f) const -> Element<std::invoke_result_t<F&, Message>> {
        using B = std::invoke_result_t<F&, Message>;
        return Element<B>(map_widget(widget_, [f = std::move(f)](std::any m) mutable -> std::any {
            return std::any(f(std::any_cast<Message>(std::move(m))));
        }));
    }

private:
    WidgetPtr widget_;
};

WidgetPtr empty_widget();

template <class Message>
Element<Message>::Element() : widget_(empty_widget()) {}

}  // namespace kit
