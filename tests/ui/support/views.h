#pragma once
// Test support for the views: an application state on an in-memory store with the
// clock and the local zone pinned, threads and labels to fill it, and a harness that
// shows a view of it, draws it and presses what it drew.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/state.h"
#include "ui/support/drawn.h"
#include "ui/support/qt_env.h"
#include "ui/theme.h"

namespace view_test {

using core::types::Address;
using core::types::Label;
using core::types::LabelKind;
using core::types::Thread;

// 2026-03-10 02:00:00 UTC, a Tuesday; 11:00 in Tokyo.
inline constexpr std::int64_t kNow = 1773108000;
inline constexpr const char* kZone = "Asia/Tokyo";

app::App make_app();

Thread thread(std::string id, std::string subject, std::vector<Address> participants, bool unread = false,
              bool starred = false, std::int64_t date = kNow - 3600, std::string account = "acc-1");

Label label(std::string id, std::string name, LabelKind kind = LabelKind::System);
// The six system labels and one user label "Receipts".
std::vector<Label> standard_labels();

class ViewHarness {
public:
    explicit ViewHarness(kit::Size size = {1200, 800}) { ui.resize(size); }

    void show(const kit::Element<app::Message>& root, ui::theme::ThemeChoice choice = {}) {
        theme = ui::theme::kit_theme(choice);
        ui.rebuild(root);
        kit::Renderer r;
        ui.relayout(r);
    }
    kit_test::Drawing drawing() {
        kit::Appearance look{kit::Color::transparent(), ui::theme::base_palette(theme).text};
        return kit_test::draw(ui, theme, look);
    }
    void send(const kit::Event& e) {
        kit::Renderer r;
        auto out = ui.dispatch(e, r);
        for (auto& m : out.messages) messages.push_back(std::any_cast<app::Message>(std::move(m)));
    }
    void click(kit::Point p) {
        send(kit::event::MouseMoved{p});
        send(kit::event::MousePressed{kit::MouseButton::Left});
        send(kit::event::MouseReleased{kit::MouseButton::Left});
    }
    // Presses the middle of the drawn text; fails the test when it is not drawn.
    void click_text(const std::string& s) {
        auto t = drawing().find(s);
        ASSERT_TRUE(t.has_value()) << "not drawn: " << s;
        click({static_cast<float>(t->rect.center().x()), static_cast<float>(t->rect.center().y())});
    }
    std::vector<app::Message> take() { return std::exchange(messages, {}); }

    kit::UserInterface ui;
    kit::Theme theme;
    std::vector<app::Message> messages;
};

inline QColor qcolour(kit::Color c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
// Same colour to the 8-bit step.
inline bool same_colour(const QColor& a, kit::Color b) {
    QColor q = qcolour(b);
    return std::abs(a.red() - q.red()) <= 1 && std::abs(a.green() - q.green()) <= 1 &&
           std::abs(a.blue() - q.blue()) <= 1 && std::abs(a.alpha() - q.alpha()) <= 1;
}

}  // namespace view_test
