// The icons: each document parses and paints in the tint colour only, the tag's hole is
// filled in the tint too, and sizes scale one drawing.

#include "ui/icon.h"

#include <gtest/gtest.h>

#include <QSvgRenderer>

#include "kit/offscreen.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;
using ui::icon::Icon;

const Color kTint = Color::hex(0x8aadf4);
const Appearance kBlack{Color::black(), Color::white()};

QImage render_icon(Icon i, float size) {
    return render(AnyElement(ui::icon::icon(i, size, kTint)), {size, size}, Theme(ThemeName::Dark), kBlack);
}

// Share of pixels that are not the black background.
double coverage(const QImage& img) {
    int painted = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(0, 0, 0)) ++painted;
    return double(painted) / (img.width() * img.height());
}

TEST(Icons, EveryIconParsesAndPaintsInTheTintOnly) {
    for (std::size_t n = 0; n < ui::icon::kIconCount; ++n) {
        const auto i = static_cast<Icon>(n);
        SCOPED_TRACE("icon " + std::to_string(n));
        QSvgRenderer parsed(QByteArray::fromStdString(ui::icon::document(i)));
        ASSERT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.viewBoxF(), QRectF(0, 0, 24, 24));

        QImage img = render_icon(i, 48);
        EXPECT_GT(coverage(img), 0.03);
        // Every painted pixel is the tint over black, in some coverage.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QColor c = img.pixelColor(x, y);
                if (c == QColor(0, 0, 0)) continue;
                // Red is the smallest channel of the tint, blue the largest.
                ASSERT_LE(c.red(), c.green() + 1);
                ASSERT_LE(c.green(), c.blue() + 1);
            }
    }
}

TEST(Icons, TheTagsHoleIsFilledInTheTint) {
    // The hole sits at (7.5, 7.5) of the grid, 1.5 in radius: its centre is solid.
    QImage img = render_icon(Icon::Tag, 48);
    QColor hole = img.pixelColor(15, 15);
    EXPECT_EQ(hole, QColor(0x8a, 0xad, 0xf4));
    // The outline is drawn too, the inside between hole and outline is not.
    EXPECT_EQ(img.pixelColor(30, 30), QColor(0, 0, 0));
}

TEST(Icons, SizesScaleTheSameDrawing) {
    for (Icon i : {Icon::Star, Icon::Logo, Icon::Inbox}) {
        double small = coverage(render_icon(i, 13));
        double large = coverage(render_icon(i, 18));
        // Strokes scale with the grid, so the painted share stays about the same.
        EXPECT_NEAR(small, large, 0.12) << static_cast<int>(i);
    }
    QImage img = render_icon(Icon::Star, 18);
    EXPECT_EQ(img.width(), 18);
    EXPECT_EQ(img.height(), 18);
}

}  // namespace
