// The host's loop: the windows it opened, the messages and updates it runs, when the
// views are built again, the idle hand-back, and the end of the process.

#include "kit/host.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QStyleHints>
#include <QWheelEvent>

#include <chrono>
#include <optional>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/log.h"
#include "kit/text_engine.h"
#include "platform/memory.h"
#include "platform/runtime.h"
#include "platform/outstanding.h"

namespace kit {

namespace {

// Quiet this long (no input, no message), the program counts as idle.
constexpr std::chrono::milliseconds kSettleTime{1000};

}  // namespace

Host* Host::current_ = nullptr;

QMenuBar* Host::attach_menu_bar() {
    if (!current_ || current_->windows_.empty()) return nullptr;
    Canvas* main = current_->windows_.begin()->second;
    auto* bar = new QMenuBar(main);
    main->set_menu_bar(bar);
    return bar;
}

Host::Host(std::unique_ptr<detail::ErasedProgram> program, Settings settings)
    : program_(std::move(program)),
      settings_(std::move(settings)),
      idle_(kSettleTime),
      runtime_(*this, [this](std::function<void()> f) {
          // Dropped by Qt if the host is gone before the loop gets to it.
          QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
      }) {
    current_ = this;
    TextSettings ts = text_settings();
    ts.default_size = settings_.default_text_size;
    ts.antialiasing = settings_.antialiasing;
    if (!settings_.default_font.empty()) ts.sans = settings_.default_font;
    if (!settings_.monospace_font.empty()) ts.mono = settings_.monospace_font;
    configure_text(ts);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleTime);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (auto left = idle_.poll()) settle_.start(*left);
    });
}

void Host::busy() {
    idle_.busy();
    settle_.start(kSettleTime);
}

Host::~Host() {
    if (current_ == this) current_ = nullptr;
    runtime_.abort_all();
    close_all(true);
}

void Host::close_all(bool now) {
    for (auto& [id, w] : windows_) {
        w->closing = true;
        w->close();
        // An exit may come from inside one of these windows' own event handlers.
        if (now)
            delete w;
        else
            w->deleteLater();
    }
    windows_.clear();
}

void Host::start() {
    runtime_.execute(program_->boot());
    refresh();
    runtime_.subscribe(program_->subscription());
    busy();
}

core::Result<void> Host::exec() {
    if (exited()) return {};
    QEventLoop loop;
    loop_ = &loop;
    int rc = loop.exec();
    loop_ = nullptr;
    if (rc != 0) return core::AppError::other(fmt::format("event loop ended with status {}", rc));
    return {};
}

std::vector<WindowId> Host::windows() const {
    std::vector<WindowId> ids;
    for (auto& [id, w] : windows_) ids.push_back(id);
    return ids;
}

Canvas* Host::window(WindowId id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
}

void Host::deliver(std::any message) { runtime_.deliver(std::move(message)); }

namespace {
// Asks the host to handle the messages queued and rebuild the views.
const QEvent::Type kFlushEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

void Host::schedule() {
    if (scheduled_ || flushing_) return;
    scheduled_ = true;
    // Behind the repaints Qt has been asked for, which it posts at the same low priority:
    // a frame already built reaches the screen before the next one is built.
    QCoreApplication::postEvent(this, new QEvent(kFlushEvent), Qt::LowEventPriority);
}

bool Host::event(QEvent* e) {
    if (e->type() != kFlushEvent) return QObject::event(e);
    flush();
    return true;
}

void Host::run_updates() {
    flushing_ = true;
    while (!exited())
        if (auto m = runtime_.next_message())
            runtime_.execute(program_->update(std::move(*m)));
        else
            break;
    flushing_ = false;
}

void Host::flush() {
    scheduled_ = false;
    if (flushing_ || exited()) return;
    if (!runtime_.has_messages() && pending_ops_.empty() && !stale_) return;
    run_updates();
    if (exited()) return;
    stale_ = false;
    refresh();
    runtime_.subscribe(program_->subscription());
    busy();
    if (runtime_.has_messages()) schedule();
}

void Host::open_window(WindowId id, const window::Settings& settings) {
    rerouted_ = true;
    auto* c = new Canvas(this, id, settings);
    windows_.emplace(id, c);
    if (settings.visible) c->show();
}

void Host::close_window(WindowId id) {
    rerouted_ = true;
    if (auto* c = window(id)) {
        c->closing = true;
        c->close();
        window_closed(id);
    }
}

void Host::exit() {
    close_all(false);
    if (loop_) loop_->quit();
}

void Host::quit() {
    if (!current_ || current_->exited()) return;
    detail::Action a;
    a.kind = detail::Action::Kind::Exit;
    std::vector<detail::Action> actions;
    actions.push_back(std::move(a));
    current_->runtime_.execute(std::move(actions));
}

void Host::operate(std::function<std::unique_ptr<Operation>()> make) {
    if (make()->moves_focus()) rerouted_ = true;
    pending_ops_.push_back(std::move(make));
    schedule();
}

void Host::refresh() {
    ++rebuilds_;
    rerouted_ = false;
    Renderer r;
    // What the layouts report goes to update once every window has its frame.
    std::vector<std::any> reports;
    auto relayout = [&](Canvas& c) {
        for (auto& m : c.ui().relayout(r)) reports.push_back(std::move(m));
    };
    for (auto& [id, c] : windows_) {
        QString title = QString::fromStdString(program_->title(id));
        if (c->windowTitle() != title) c->setWindowTitle(title);
        Theme theme = program_->theme(id);
        c->set_look(theme, program_->style(theme));
        c->ui().rebuild(program_->view(id));
        relayout(*c);
    }
    if (!pending_ops_.empty()) {
        auto ops = std::move(pending_ops_);
        pending_ops_.clear();
        for (auto& make : ops)
            for (auto& [id, c] : windows_) {
                auto op = make();
                c->ui().operate(*op, r);
            }
        for (auto& [id, c] : windows_) relayout(*c);
    }
    for (auto& [id, c] : windows_) c->show_changes();
    for (auto& m : reports) runtime_.deliver(std::move(m));
}

void Host::handle(Canvas& canvas, const Event& event, bool from_platform) {
    if (exited()) return;
    busy();
    auto* k = std::get_if<event::KeyPressed>(&event);
    // A key no widget of this window can take: none holds the focus, no overlay is
    // open, and it is not the Tab that would move the focus. It reaches the same
    // widgets (none) whether or not the view is up to date.
    const bool untaken = (k || std::holds_alternative<event::KeyReleased>(event)) && !(k && k->key.is(Named::Tab)) &&
                         !canvas.ui().has_overlay() && !canvas.ui().has_focus();
    if (stale_ && !untaken) {
        flush();
        if (exited() || !window(canvas.id())) return;
    }
    Renderer r;
    // Keys reach only the focused widget and open overlays: with neither, the tree is
    // not walked for them.
    auto out = untaken ? UserInterface::Outcome{} : canvas.ui().dispatch(event, r);
    bool queued = !out.messages.empty();
    for (auto& m : out.messages) runtime_.deliver(std::move(m));
    if (k && out.status == Status::Ignored && canvas.closes_on_escape() && k->key.is(Named::Escape)) {
        // As the user closing it: the close is reported like any other.
        canvas.close();
        if (queued) flush();
        return;
    }
    if (k && out.status == Status::Ignored)
        for (auto& m : runtime_.key(*k)) {
            runtime_.deliver(std::move(m));
            queued = true;
        }
    if (is_mouse_event(event)) canvas.setCursor(cursor_shape(canvas.ui().mouse_interaction(r)));
    if (queued && from_platform && untaken && out.status == Status::Ignored) {
        run_updates();
        if (exited()) return;
        runtime_.subscribe(program_->subscription());
        // Update has run; the view is not built yet.
        stale_ = true;
        if (!rerouted_) {
            // The rebuild waits for the loop's next turn, after the keys already waiting.
            schedule();
            return;
        }
        // Where keys go may have changed (a window opened or closed, the focus moved):
        // rebuilt now, below.
    }
    // Update and rebuild before the next event, so that an input's next key press
    // sees the value its last one produced.
    if (queued)
        flush();
    else if (out.redraw && !stale_)  // else the rebuild to come shows it
        canvas.show_changes();
}

void Host::window_closed(WindowId id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    Canvas* c = it->second;
    windows_.erase(it);
    c->deleteLater();
    if (auto m = runtime_.window_closed(id)) deliver(std::move(*m));
}

// ---- Application ----

Application::Application(std::unique_ptr<detail::ErasedProgram> program, Settings settings)
    : host_(std::make_unique<Host>(std::move(program), std::move(settings))) {}
Application::~Application() = default;
void Application::start() { host_->start(); }
core::Result<void> Application::exec() { return host_->exec(); }
bool Application::exited() const { return host_->exited(); }
std::vector<WindowId> Application::windows() const { return host_->windows(); }

namespace {

// Ends the process with status 0, once the work counted as on its way has ended
// (platform/outstanding.h: whatever the program counts there, the tasks returned last
// getting to count theirs first), and after flushing the log and the standard streams.
// The wait is bounded by what the program set at start; work still on its way then is
// given up. Nothing else is torn down or waited for: the tasks still waiting (on the
// network, say), the threads they run on, the state's memory, the heap's trim and the
// libraries' own clean-up all end with the process, so what the program keeps must
// stand being cut short there.
[[noreturn]] void end_process() {
    if (const std::size_t left = platform::outstanding::finish(); left > 0)
        core::log::get("kit")->warn("ending with {} piece(s) of work still on their way", left);
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

core::Result<void> run_program(std::unique_ptr<detail::ErasedProgram> program, Settings settings) {
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "ternik";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    // Closing the last window ends nothing by itself: update decides (with an exit task).
    QApplication::setQuitOnLastWindowClosed(false);
    Application app(std::move(program), std::move(settings));
    app.start();
    auto ran = app.exec();
    if (!ran) return ran;
    // Ended by an exit task: the application, its state and the platform application
    // are not taken down, the process ends with them.
    end_process();
}

}  // namespace kit
