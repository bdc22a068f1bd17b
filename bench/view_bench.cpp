// The views over a big mailbox: the root view (sidebar, thread list, status bar) built
// from a state of 100,000 listed threads, as after every message; and built, diffed and
// laid out in a 1280 x 900 window after the highlight moves one row. Neither should cost
// more for a bigger mailbox.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "app/state.h"
#include "kit/paint.h"
#include "kit/user_interface.h"
#include "kit/widget.h"
#include "platform/memory.h"
#include "ui/root.h"

namespace {

constexpr std::size_t kThreads = 100'000;

// A state with the system labels and `n` listed inbox threads, a third of them unread.
app::App big_state(std::size_t n) {
    app::App a(store::Store::open_in_memory().value());
    a.settings.clock = [] { return std::int64_t{1'800'000'000}; };
    using core::types::Label;
    using core::types::LabelId;
    using core::types::LabelKind;
    for (const char* id : {"INBOX", "STARRED", "SENT", "DRAFT", "TRASH", "SPAM"})
        a.labels.push_back(Label{LabelId(id), id, LabelKind::System});
    std::vector<core::types::Thread> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        core::types::Thread t;
        t.account_id = core::types::AccountId("me@example.com");
        t.id = core::types::ThreadId(fmt::format("t{}", i));
        t.subject = fmt::format("Subject line number {}", i);
        t.snippet = fmt::format("a snippet of the first message body {}", i % 13);
        t.participants.push_back(core::types::Address{std::nullopt, fmt::format("sender{}@example.com", i % 97)});
        t.last_message_date = 1'800'000'000 - static_cast<std::int64_t>(i) * 60;
        t.unread = i % 3 == 0;
        t.label_ids = {LabelId("INBOX")};
        rows.push_back(std::move(t));
    }
    a.show_list({}, std::move(rows));
    return a;
}

void BM_RootViewBuilt(benchmark::State& state) {
    const app::App a = big_state(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ui::root_view(a));
}
BENCHMARK(BM_RootViewBuilt)->Arg(1'000)->Arg(kThreads)->Unit(benchmark::kMicrosecond);

void BM_RootViewAfterAMove(benchmark::State& state) {
    app::App a = big_state(static_cast<std::size_t>(state.range(0)));
    kit::UserInterface ui;
    ui.resize(kit::Size{1280, 900});
    QImage image(1280, 900, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    kit::Renderer renderer(&painter);
    ui.rebuild(ui::root_view(a));
    ui.relayout(renderer);
    for (auto _ : state) {
        a.selection = (a.selection + 1) % 20;
        ui.rebuild(ui::root_view(a));
        benchmark::DoNotOptimize(ui.relayout(renderer));
    }
}
BENCHMARK(BM_RootViewAfterAMove)->Arg(1'000)->Arg(kThreads)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    platform::memory::tune();  // as the program does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kit::TextSettings ts;
    ts.sans = "DejaVu Sans";
    ts.mono = "DejaVu Sans Mono";
    kit::configure_text(ts);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
