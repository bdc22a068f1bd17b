// The main window over a long thread list, drawn for real: a key that moves the
// selection changes a few rows and the status bar, and painting only those parts over
// the last frame gives the frame painted whole.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QPainter>

#include "app/subscription.h"
#include "kit/frame.h"
#include "kit/text_engine.h"
#include "ui/root.h"
#include "ui/support/views.h"

namespace {

using namespace view_test;

constexpr kit::Size kWindow{1280, 900};
constexpr float kRowHeight = 34;

class ListRepaint : public ::testing::Test {
protected:
    void SetUp() override {
        app.labels = standard_labels();
        std::vector<core::types::Thread> rows;
        for (int i = 0; i < 5000; ++i)
            rows.push_back(thread(fmt::format("t{}", i), fmt::format("Subject number {}", i),
                                  {Address::with_name(fmt::format("Sender {}", i), "s@x.org")}, i % 3 == 0,
                                  i % 7 == 0));
        app.show_list({}, std::move(rows));
    }
    kit::Frame note() {
        h.show(ui::root_view(app));
        look = app.style(h.theme);
        kit::Frame f;
        kit::Renderer r(f);
        h.ui.draw(r, h.theme, look);
        return f;
    }
    // Paints the tree as it is into `img`, only where `parts` reach when there are any.
    void paint(QImage& img, const std::vector<kit::Rect>& parts = {}) {
        QPainter p(&img);
        QRegion region;
        for (const auto& r : parts)
            region += QRect(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                            static_cast<int>(r.height));
        if (parts.empty()) region = QRegion(img.rect());
        p.setClipRegion(region);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& q : region) p.fillRect(q, kit::to_qcolor(look.background.with_alpha(1)));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        kit::Renderer r(&p);
        if (!parts.empty()) r.limit_to(parts);
        h.ui.draw(r, h.theme, look);
    }
    // Moves the pixels the changes move, as the window does, then paints their parts.
    void show(QImage& img, const kit::Changes& c) {
        if (c.scroll) {
            const QRect band(static_cast<int>(c.scroll->x), static_cast<int>(c.scroll->y),
                             static_cast<int>(c.scroll->width), static_cast<int>(c.scroll->height));
            const QImage was = img.copy(band);
            QPainter p(&img);
            p.setClipRect(band);
            p.drawImage(band.topLeft() + QPoint(0, static_cast<int>(c.dy)), was);
        }
        if (!c.parts.empty()) paint(img, c.parts);
    }
    // The highlight moved down to the seventh row, painted whole.
    QImage on_seventh_row() {
        for (int i = 0; i < 6; ++i) key("j");
        note();
        QImage img(static_cast<int>(kWindow.width), static_cast<int>(kWindow.height), QImage::Format_RGB32);
        paint(img);
        return img;
    }
    void key(const char* k) {
        auto m = app::subscription::on_key({kit::Key::character(k), {}, k});
        ASSERT_TRUE(m.has_value());
        (void)app.update(std::move(*m));
    }

    app::App app = make_app();
    ViewHarness h{kWindow};
    kit::Appearance look;
};

TEST_F(ListRepaint, AMoveDownRepaintsTwoRowsAndTheStatusBarOnly) {
    QImage shown = on_seventh_row();
    const kit::Frame before = note();
    key("j");
    const kit::Frame after = note();
    const std::vector<kit::Rect> parts = kit::changed(before, after);
    ASSERT_FALSE(parts.empty());

    float area = 0;
    for (const auto& r : parts) area += r.width * r.height;
    // Two rows and the status bar, each with a margin, across the window: well under a
    // tenth of it.
    EXPECT_LT(area, 0.1f * kWindow.width * kWindow.height);
    for (const auto& r : parts) EXPECT_LE(r.height, 3 * kRowHeight) << r.y;

    paint(shown, parts);
    QImage whole(shown.size(), QImage::Format_RGB32);
    paint(whole);
    EXPECT_TRUE(shown == whole);
}

TEST_F(ListRepaint, AnArchiveMovesTheRowsBelowUpAndRepaintsAFewRowsAndTheStatusBar) {
    QImage shown = on_seventh_row();
    const kit::Frame before = note();
    key("e");
    const kit::Frame after = note();
    const kit::Changes c = kit::changes(before, after);
    ASSERT_TRUE(c.scroll.has_value());
    // Up by a row and the gap between rows.
    EXPECT_LT(c.dy, -kRowHeight + 0.5f);
    EXPECT_GT(c.dy, -kRowHeight - 4);

    float area = 0;
    for (const auto& r : c.parts) area += r.width * r.height;
    // The row lit in its place, the row that came into view at the bottom and the
    // status bar, each with a margin, across the list: well under a tenth of the window.
    EXPECT_LT(area, 0.1f * kWindow.width * kWindow.height);

    show(shown, c);
    QImage whole(shown.size(), QImage::Format_RGB32);
    paint(whole);
    EXPECT_TRUE(shown == whole);
}

}  // namespace
