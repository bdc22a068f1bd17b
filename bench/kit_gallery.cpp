// Paints every widget of the kit offscreen into PNG files, for looking at:
//   kit_gallery [output directory]   (default: ./kit_gallery)

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <string>

#include "ui/kit/button.h"
#include "ui/kit/checkbox.h"
#include "ui/kit/container.h"
#include "ui/kit/flex.h"
#include "ui/kit/mouse_area.h"
#include "ui/kit/offscreen.h"
#include "ui/kit/progress_bar.h"
#include "ui/kit/space.h"
#include "ui/kit/stack.h"
#include "ui/kit/svg.h"
#include "ui/kit/text.h"

using namespace ui::kit;

namespace {

const char* kTag =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000\" "
    "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M12 2H2v10l9.29 9.29a1 1 0 0 0 "
    "1.41 0l8.59-8.59a1 1 0 0 0 0-1.41Z\"/><circle cx=\"7\" cy=\"7\" r=\"1.5\" fill=\"#000\"/></svg>";

AnyElement widgets(const Theme& theme) {
    const auto& p = theme.palette();
    ContainerStyle card{p.text, theme.extended_palette().background.weak.color,
                        Border{mix(p.background, p.text, 0.16f), 1, 12}};
    AnyElement buttons = row({
                                 button(text("Primary").size(13)).on_press(0).style(primary_button),
                                 button(text("Secondary").size(13)).on_press(0).style(secondary_button),
                                 button(text("Danger").size(13)).on_press(0).style(danger_button),
                                 button(text("Text").size(13)).on_press(0).style(text_button),
                                 button(text("Disabled").size(13)),
                             })
                             .spacing(8);
    AnyElement texts =
        column(
            {
                text("Inbox zero").size(18).font(Font::Semibold),
                text("Nothing to triage.").size(14).color(mix(p.background, p.text, 0.45f)),
                text("monospace ⌘K ↵ ↑ ↓").size(13).font(Font::Monospace),
                text("A long line that wraps at word boundaries when the column is narrow enough to need it.").size(13),
                text("centred").size(13).width(Fill).align_x(Align::Center),
                text("Ünïcödé · 中文 · emoji 📎").size(14),
            })
            .spacing(4)
            .width(300);
    AnyElement icons = row({
                               svg(kTag).width(12).height(12).color(p.primary),
                               svg(kTag).width(16).height(16).color(p.primary),
                               svg(kTag).width(24).height(24).color(p.success),
                               svg(kTag).width(32).height(32).color(p.danger),
                           })
                           .spacing(8)
                           .align(Align::Center);
    AnyElement controls = column({
                                     checkbox("Checked", true).on_toggle([](bool) { return 0; }).text_size(13),
                                     checkbox("Unchecked", false).on_toggle([](bool) { return 0; }).text_size(13),
                                     progress_bar(0, 100, 62).height(8).width(240),
                                 })
                              .spacing(8);
    return container(column({text("Widgets").size(22), buttons, texts, icons, controls}).spacing(14))
        .padding(16)
        .style(card)
        .width(Fill)
        .height(Fill);
}

AnyElement modal(const Theme& theme) {
    const auto& p = theme.palette();
    ContainerStyle card{p.text, theme.extended_palette().background.weak.color, Border{p.primary, 1, 12}};
    ContainerStyle backdrop{std::nullopt, Color::rgba(0, 0, 0, 0.55f), Border{}};
    AnyElement base = column({text("Base pane").size(18), text("Under the overlay").size(14)}).padding(16);
    AnyElement c = opaque(container(column({text("Overlay card").size(16), text("Esc to close").size(12)}).spacing(4))
                              .width(240)
                              .padding(16)
                              .style(card));
    return stack(
        {base, opaque(mouse_area(container(c).width(Fill).height(Fill).center().style(backdrop)).on_press(0))});
}

bool save(const QImage& img, const QString& dir, const char* name) {
    QString path = dir + "/" + name;
    if (!img.save(path)) {
        std::fprintf(stderr, "could not write %s\n", path.toUtf8().constData());
        return false;
    }
    std::printf("%s\n", path.toUtf8().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("kit_gallery");
    QDir().mkpath(dir);
    TextSettings ts;
    ts.sans = "DejaVu Sans";
    ts.mono = "DejaVu Sans Mono";
    configure_text(ts);
    bool ok = true;
    for (ThemeName name : {ThemeName::CatppuccinMacchiato, ThemeName::Light, ThemeName::GruvboxDark}) {
        Theme theme(name);
        std::string label(theme.label());
        for (auto& ch : label) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        ok &= save(render(widgets(theme), {640, 480}, theme, default_appearance(theme)), dir,
                   ("widgets-" + label + ".png").c_str());
        ok &= save(render(modal(theme), {480, 300}, theme, default_appearance(theme)), dir,
                   ("overlay-" + label + ".png").c_str());
    }
    return ok ? 0 : 1;
}
