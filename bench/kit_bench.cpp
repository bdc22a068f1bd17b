// The kit's whole cycle on a big mailbox: build the view of 10,000 thread rows in a
// keyed column inside a scrollable, diff it with the kept state, lay it out and paint
// a 1200 x 800 window offscreen. Once from scratch, once after a one-row change.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <string>

#include "kit/application.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/flex.h"
#include "kit/lazy.h"
#include "kit/offscreen.h"
#include "kit/scrollable.h"
#include "kit/space.h"
#include "kit/svg.h"
#include "kit/text.h"
#include "platform/memory.h"

using namespace kit;

namespace {

constexpr int kRows = 10000;
const Size kWindow{1200, 800};

const std::string kStar =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#000\" "
    "stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"><polygon points=\"12 2 15.09 8.26 22 9.27 "
    "17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2\"/></svg>";

ButtonStyle row_style(bool selected, const Theme& t, ButtonStatus s) {
    const auto& p = t.palette();
    ButtonStyle st{std::nullopt, p.text, Border{Color::transparent(), 0, 8}};
    if (selected) st.background = p.primary.with_alpha(0.18f);
    if (!selected && (s == ButtonStatus::Hovered || s == ButtonStatus::Pressed))
        st.background = mix(p.background, p.text, 0.08f);
    return st;
}

// One row of the shape of the thread list: a lead mark, the account bar, senders,
// subject and snippet, a state badge, the date and the account tag.
AnyElement thread_row(int i, bool selected) {
    const Color accent = Color::hex(0x8aadf4), muted = Color::hex(0x8087a2);
    bool unread = i % 3 == 0;
    AnyElement lead =
        unread ? AnyElement(container(space(8, 8))
                                .style(ContainerStyle{std::nullopt, accent, Border{Color::transparent(), 0, 4}}))
               : AnyElement(svg(kStar).width(13).height(13).color(Color::hex(0xeed49f)));
    AnyElement content =
        row({
                container(lead).width(16).center_x(),
                container(space(2.5f, 16))
                    .style(ContainerStyle{std::nullopt, Color::hex(0xa6da95), Border{Color::transparent(), 0, 1}}),
                container(text("Sender " + std::to_string(i % 97) + ", Other")
                              .size(14)
                              .font(unread ? Font::Semibold : Font::Default)
                              .wrapping(Wrapping::None))
                    .width(184)
                    .height(20)
                    .center_y()
                    .clip(),
                container(row({text("Subject line number " + std::to_string(i)).size(14).wrapping(Wrapping::None),
                               text("  —  a snippet of the first message body " + std::to_string(i % 13))
                                   .size(13)
                                   .color(muted)
                                   .wrapping(Wrapping::None)})
                              .spacing(4)
                              .align(Align::Center))
                    .width(Fill)
                    .height(20)
                    .center_y()
                    .clip(),
                container(text("Snoozed").size(11).color(accent))
                    .padding(Padding(1, 4))
                    .style(ContainerStyle{std::nullopt, accent.with_alpha(0.16f), Border{Color::transparent(), 0, 6}}),
                space(8, Shrink),
                container(text(std::to_string(1 + i % 12) + ":" + std::to_string(10 + i % 50)).size(12).color(muted))
                    .width(64)
                    .align_x(Align::End),
                container(text("example").size(11).color(muted)).width(84),
            })
            .height(34)
            .spacing(8)
            .align(Align::Center);
    return button(content)
        .on_press(i)
        .width(Fill)
        .padding(Padding(0, 8))
        .style([selected](const Theme& t, ButtonStatus s) { return row_style(selected, t, s); });
}

AnyElement view(int selected, bool lazy_rows = true) {
    KeyedColumn rows;
    // Each row is lazy on what it shows: its index and whether it is selected.
    for (int i = 0; i < kRows; ++i) {
        bool sel = i == selected;
        if (!lazy_rows) {
            rows.push(static_cast<std::uint64_t>(i) * 2654435761u, thread_row(i, sel));
            continue;
        }
        rows.push(static_cast<std::uint64_t>(i) * 2654435761u,
                  lazy((static_cast<std::uint64_t>(i) << 1) | (sel ? 1 : 0), [i, sel] { return thread_row(i, sel); }));
    }
    rows.spacing(1).padding(8);
    static const WidgetId list_id = WidgetId::unique();
    return container(scrollable(rows).id(list_id)).width(Fill).height(Fill);
}

struct Frame {
    Frame() : image(1200, 800, QImage::Format_ARGB32_Premultiplied) {}
    void cycle(UserInterface& ui, int selected, bool lazy_rows = true) {
        ui.rebuild(view(selected, lazy_rows));
        image.fill(Qt::black);
        QPainter p(&image);
        Renderer r(&p);
        ui.relayout(r);
        ui.draw(r, theme, look);
    }
    QImage image;
    Theme theme{ThemeName::CatppuccinMacchiato};
    Appearance look{Color::hex(0x24273a), Color::hex(0xcad3f5)};
};

void BM_FromScratch(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        UserInterface ui;
        ui.resize(kWindow);
        f.cycle(ui, 0);
    }
}
BENCHMARK(BM_FromScratch)->Unit(benchmark::kMillisecond)->Iterations(5);

// The selection moves down one row. With argument 1 the rows are lazy; with 0 they
// are built eagerly, so every row is rebuilt and laid out again.
void BM_AfterOneRowChange(benchmark::State& state) {
    const bool lazy_rows = state.range(0) == 1;
    Frame f;
    UserInterface ui;
    ui.resize(kWindow);
    f.cycle(ui, 0, lazy_rows);
    int selected = 0;
    for (auto _ : state) f.cycle(ui, ++selected % 20, lazy_rows);
}
BENCHMARK(BM_AfterOneRowChange)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_AfterOneRowChange)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(10);

// Routing one key press and one pointer move through the whole tree.
void BM_Dispatch(benchmark::State& state) {
    Frame f;
    UserInterface ui;
    ui.resize(kWindow);
    f.cycle(ui, 0);
    Renderer r;
    const Event key = event::KeyPressed{Key::character("j"), {}, "j"};
    float y = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ui.dispatch(key, r));
        y = y > 700 ? 0 : y + 7;
        benchmark::DoNotOptimize(ui.dispatch(event::MouseMoved{{300, y}}, r));
    }
}
BENCHMARK(BM_Dispatch)->Unit(benchmark::kMillisecond)->Iterations(50);

// The parts of the cycle after a change, one by one.
void BM_Part(benchmark::State& state) {
    Frame f;
    UserInterface ui;
    ui.resize(kWindow);
    f.cycle(ui, 0);
    int selected = 0;
    for (auto _ : state) {
        ++selected;
        AnyElement v = view(selected % 20);
        if (state.range(0) == 0) continue;
        ui.rebuild(v);
        if (state.range(0) == 1) continue;
        Renderer measure;
        ui.relayout(measure);
        if (state.range(0) == 2) continue;
        f.image.fill(Qt::black);
        QPainter p(&f.image);
        Renderer r(&p);
        ui.draw(r, f.theme, f.look);
    }
}
BENCHMARK(BM_Part)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    platform::memory::tune();  // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TextSettings ts;
    ts.sans = "DejaVu Sans";
    ts.mono = "DejaVu Sans Mono";
    configure_text(ts);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
