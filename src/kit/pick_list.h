#pragma once
// Pick list: a field showing the chosen option; a press opens the menu of options as
// an overlay above everything, closed by choosing, by a press outside or by Escape.

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/element.h"
#include "kit/paint.h"
#include "kit/theme.h"

namespace kit {

enum class PickStatus : std::uint8_t { Active, Hovered, Opened };

struct PickListStyle {
    Color background;
    Color text;
    Color placeholder;
    Color handle;
    Border border;
};
using PickListStyleFn = std::function<PickListStyle(const Theme&, PickStatus)>;
PickListStyle default_pick_list(const Theme& theme, PickStatus status);

struct MenuStyle {
    Color background;
    Color text;
    Color selected_background;
    Color selected_text;
    Border border;
};
using MenuStyleFn = std::function<MenuStyle(const Theme&)>;
MenuStyle default_menu(const Theme& theme);

class PickListWidget;

class PickList {
public:
    // The options' display texts and the index of the chosen one.
    PickList(std::vector<std::string> options, std::optional<std::size_t> selected);
    template <class F>
    PickList& on_select(F f) {
        return set_on_select([f = std::move(f)](std::size_t i) -> std::any { return std::any(f(i)); });
    }
    PickList& placeholder(std::string text);
    PickList& text_size(float px);
    PickList& padding(Padding p);
    PickList& width(Length w);
    PickList& style(PickListStyleFn f);
    PickList& menu_style(MenuStyleFn f);
    WidgetPtr erase() const;

private:
    PickList& set_on_select(std::function<std::any(std::size_t)> f);
    std::shared_ptr<PickListWidget> w_;
};

inline PickList pick_list(std::vector<std::string> options, std::optional<std::size_t> selected) {
    return PickList(std::move(options), selected);
}

}  // namespace kit
