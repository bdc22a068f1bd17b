// Paints every widget of the kit offscreen into PNG files, for looking at:
//   kit_gallery [output directory]   (default: ./kit_gallery)

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <string>

#include "kit/button.h"
#include "kit/checkbox.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/mouse_area.h"
#include "kit/offscreen.h"
#include "kit/operation.h"
#include "kit/pick_list.h"
#include "kit/progress_bar.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/stack.h"
#include "kit/svg.h"
#include "kit/text.h"
#include "kit/text_editor.h"
#include "kit/text_input.h"

using namespace kit;

namespace {

// Builds pages of kit widgets and paints them to PNG files under several themes. main sets up Qt
// and the fonts, then renders the static pages from widgets and modal in a single call each. The
// inputs page goes through paint_inputs instead, which keeps one UserInterface alive across focus,
// pointer events and two paints, because the second picture depends on what the events did to the
// first. Each picture ends in save, whose result is folded into one flag that becomes the exit
// code.
const char* kTag =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000\" "
    "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M12 2H2v10l9.29 9.29a1 1 0 0 0 "
    "1.41 0l8.59-8.59a1 1 0 0 0 0-1.41Z\"/><circle cx=\"7\" cy=\"7\" r=\"1.5\" fill=\"#000\"/></svg>";

AnyElement widgets(const Theme& theme) {
    const auto& p = theme.palette();
    // Colours are taken from the theme, so the same tree can be built again for each theme; the
    // border is a mix of background and text to stand out on light and dark alike.
    ContainerStyle card{p.text, theme.extended_palette().background.weak.color,
                        Border{mix(p.background, p.text, 0.16f), 1, 12}};
    // The last button is the only one given no on_press, which is what its label refers to.
    AnyElement buttons = row({
                                 button(text("Primary").size(13)).on_press(0).style(primary_button),
                                 button(text("Secondary").size(13)).on_press(0).style(secondary_button),
                                 button(text("Danger").size(13)).on_press(0).style(danger_button),
                                 button(text("Text").size(13)).on_press(0).style(text_button),
                                 button(text("Disabled").size(13)),
                             })
                             .spacing(8);
    // The fixed width of 300 is what makes the long line wrap, and it gives the Fill text a width
    // to be centred in.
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
    // The toggle handlers return a dummy 0: this page is only rendered, and main sends it no
    // events.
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
    // The base comes first and the overlay second, so the half-transparent backdrop is painted
    // over the base pane. The backdrop container fills the stack and centres the card in it.
    return stack(
        {base, opaque(mouse_area(container(c).width(Fill).height(Fill).center().style(backdrop)).on_press(0))});
}

// Shared by inputs, which puts it on the second text field, and paint_inputs, which focuses the
// field by it. It is made once, so it stays the same for every theme.
const WidgetId kFocused = WidgetId::unique();

// The order of the children matters: paint_inputs finds the first pick list by position, as child
// 0 of child 2. Adding a row above it or moving it means changing that lookup too.
AnyElement inputs(const editor::Content& body) {
    Column rows;
    // Thirty rows are far taller than the 120 the scrollable gets below, so the content overflows.
    for (int i = 0; i < 30; ++i) rows.push(text("Scrolled row " + std::to_string(i)).size(13));
    return column({
                      text_input("Search mail…", "").size(16).padding(8),
                      text_input("", "typed text with a caret").id(kFocused).size(16).padding(8),
                      row({pick_list({"Local time", "UTC", "Europe/Paris", "Asia/Tokyo"}, 2)
                               .text_size(13)
                               .padding(Padding(7, 12)),
                           pick_list({"a", "b"}, std::nullopt).placeholder("Choose…").text_size(13)})
                          .spacing(8),
                      text_editor(body).size(14).height(90).padding(8),
                      container(scrollable(rows.spacing(2)).height(120)).width(260),
                  })
        .spacing(10)
        .padding(16);
}

// The inputs page twice: as built, and with the first pick list opened by a click.
void paint_inputs(const Theme& theme, const QString& dir, const std::string& label, bool& ok);

// QImage picks the file format from the extension, so name has to end in one that Qt can write. A
// failure is reported on stderr and returned, leaving the caller free to go on with the next
// picture.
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
    // Must come before QApplication, which chooses its platform plugin while it is constructed.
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
        // Makes the label fit for a file name: "Some Name" becomes "some-name". The cast to
        // unsigned char is needed because tolower is undefined for negative char values.
        for (auto& ch : label) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The &= does not short-circuit, so save still runs after an earlier failure and one bad
        // file doesn't hide the others.
        ok &= save(render(widgets(theme), {640, 480}, theme, default_appearance(theme)), dir,
                   ("widgets-" + label + ".png").c_str());
        ok &= save(render(modal(theme), {480, 300}, theme, default_appearance(theme)), dir,
                   ("overlay-" + label + ".png").c_str());
    }
    for (ThemeName name : {ThemeName::CatppuccinMacchiato, ThemeName::Light}) {
        Theme theme(name);
        std::string label(theme.label());
        for (auto& ch : label) ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        paint_inputs(theme, dir, label, ok);
    }
    return ok ? 0 : 1;
}

namespace {
void paint_inputs(const Theme& theme, const QString& dir, const std::string& label, bool& ok) {
    // Declared before ui, so it is destroyed after the interface whose editor was built from it.
    editor::Content body(
        "A multi-line editor.\nIts text wraps at the width and scrolls inside its own height when "
        "there is more of it than fits.");
    UserInterface ui;
    ui.resize({520, 420});
    ui.rebuild(inputs(body));
    // Has no painter: it serves the layout, the focus operation and the events, while paint makes
    // the images.
    Renderer r;
    ui.relayout(r);
    // Focus is looked up in the built tree, so this has to follow rebuild and relayout.
    auto op = detail::focus_operation(kFocused);
    ui.operate(*op, r);
    ok &= save(paint(ui, {520, 420}, theme, default_appearance(theme)), dir, ("inputs-" + label + ".png").c_str());
    // Open the first pick list.
    Layout field = ui.layout().child(2).child(0);
    // The position comes from the actual layout, so the click still lands when paddings or font
    // sizes change.
    Rect b = field.bounds();
    // The press event carries no position, so the pointer must first be moved inside the field.
    ui.dispatch(event::MouseMoved{{b.x + 4, b.y + 4}}, r);
    ui.dispatch(event::MousePressed{MouseButton::Left}, r);
    // Moves off the field to one and a half field heights below its bottom edge: for a field at y
    // 100 and 30 high, that is 130 + 45 = 175.
    ui.dispatch(event::MouseMoved{{b.x + 10, b.bottom() + b.height * 1.5f}}, r);
    ok &= save(paint(ui, {520, 420}, theme, default_appearance(theme)), dir, ("pick-list-" + label + ".png").c_str());
}
}  // namespace
