// Offscreen painting: a small tree rendered into an image, colours checked at points.

#include <gtest/gtest.h>

#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/svg.h"
#include "kit/text.h"
#include "ui/support/qt_env.h"

namespace {

using namespace kit;

TEST(Paint, SmallTreeRendersItsColoursWhereTheyBelong) {
    Theme theme(ThemeName::CatppuccinMacchiato);
    Appearance look{Color::hex(0x101010), Color::white()};
    ContainerStyle red{std::nullopt, Color::hex(0xff0000), Border{}};
    // A border 4 px wide, drawn within the box's own 60 by 60 area.
    ContainerStyle boxed{std::nullopt, Color::hex(0x0000ff), Border{Color::hex(0x00ff00), 4, 0}};
    ContainerStyle half{std::nullopt, Color::hex(0xffffff, 0.5f), Border{}};
    // The red box covers x 0 to 100, y 0 to 40. Below it the blue box covers x 0 to 60, y 40 to
    // 100, and the half-white one x 60 to 100, y 40 to 80. The points checked below follow from
    // these sums.
    AnyElement root = column({
        container(space(100, 40)).style(red),
        row({container(space(60, 60)).style(boxed), container(space(40, 40)).style(half)}),
    });
    QImage img = render(root, {200, 120}, theme, look);
    ASSERT_EQ(img.width(), 200);
    EXPECT_EQ(img.pixelColor(50, 20), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(150, 20), QColor(16, 16, 16));  // the window background
    EXPECT_EQ(img.pixelColor(1, 41), QColor(0, 255, 0));     // the border, inside the box
    EXPECT_EQ(img.pixelColor(30, 70), QColor(0, 0, 255));
    QColor blend = img.pixelColor(80, 60);  // white at half alpha over the background
    // 255 and 16 at half weight each give about 135; the tolerance takes up rounding.
    EXPECT_NEAR(blend.red(), (255 + 16) / 2, 2);
}

TEST(Paint, SvgTakesTheTintColour) {
    // The black square fills the whole view box, so the centre pixel is sure to be covered and any
    // black left there would show that the tint was not applied.
    const std::string doc =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><rect x=\"0\" y=\"0\" width=\"24\" "
        "height=\"24\" fill=\"#000\"/></svg>";
    Theme theme(ThemeName::Dark);
    QImage img = render(svg(doc).width(24).height(24).color(Color::hex(0x8aadf4)), {24, 24}, theme,
                        {Color::transparent(), Color::white()});
    EXPECT_EQ(img.pixelColor(12, 12).rgb(), QColor(0x8a, 0xad, 0xf4).rgb());
}

TEST(Paint, TextColourComesFromTheNearestStyledAncestor) {
    Theme theme(ThemeName::Dark);
    Appearance look{Color::black(), Color::white()};
    ContainerStyle green{Color::hex(0x00ff00), std::nullopt, Border{}};
    // Counts matching pixels over the whole image, since where the glyphs fall depends on the
    // font.
    auto count_colour = [](const QImage& img, auto pred) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += pred(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    QImage img = render(container(text("MMMM").size(30)).style(green), {120, 50}, theme, look);
    EXPECT_GT(count_colour(img, [](QColor c) { return c.green() > 200 && c.red() < 50; }), 50);
    // White text, the fallback from look, would count here; none may be left once the container
    // sets a colour.
    EXPECT_EQ(count_colour(img, [](QColor c) { return c.red() > 200 && c.green() > 200; }), 0);
}

}  // namespace
