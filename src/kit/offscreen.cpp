/*
 * Paints an element tree into an image through the same layout and draw calls of the user
 * interface, with a painter on the image in place of a window.
 */
#include "kit/offscreen.h"

#include <QPainter>

#include "kit/text_engine.h"

namespace kit {

Appearance default_appearance(const Theme& theme) { return {theme.palette().background, theme.palette().text}; }

QImage paint(UserInterface& ui, Size size, const Theme& theme, const Appearance& appearance) {
    // Fractions are cut off: a width of 100.7 gives 100 pixels, while layout still gets 100.7.
    QImage img(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_ARGB32_Premultiplied);
    img.fill(to_qcolor(appearance.background));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, text_settings().antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing, text_settings().antialiasing);
    Renderer r(&p);
    if (ui.size().width != size.width || ui.size().height != size.height) ui.resize(size);
    ui.relayout(r);
    ui.draw(r, theme, appearance);
    // The painter must let go of the image before it is returned.
    p.end();
    return img;
}

QImage render(const AnyElement& root, Size size, const Theme& theme, const Appearance& appearance) {
    UserInterface ui;
    ui.rebuild(root);
    return paint(ui, size, theme, appearance);
}

}  // namespace kit
