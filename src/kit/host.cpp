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

MouseButton button_from_qt(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return MouseButton::Left;
        case Qt::RightButton:
            return MouseButton::Right;
        case Qt::MiddleButton:
            return MouseButton::Middle;
        default:
            return MouseButton::Other;
    }
}

Qt::CursorShape cursor_shape(Interaction i) {
    switch (i) {
        case Interaction::Pointer:
            return Qt::PointingHandCursor;
        case Interaction::Text:
            return Qt::IBeamCursor;
        case Interaction::Grab:
            return Qt::OpenHandCursor;
        case Interaction::Grabbing:
            return Qt::ClosedHandCursor;
        case Interaction::ResizingV:
            return Qt::SizeVerCursor;
        case Interaction::ResizingH:
            return Qt::SizeHorCursor;
        default:
            return Qt::ArrowCursor;
    }
}

}  // namespace

Modifiers modifiers_from_qt(Qt::KeyboardModifiers m) {
    Modifiers out;
    out.shift = m & Qt::ShiftModifier;
    out.alt = m & Qt::AltModifier;
#ifdef __APPLE__
    // Qt maps the Command key to Control and the Control key to Meta on macOS.
    out.logo = m & Qt::ControlModifier;
    out.control = m & Qt::MetaModifier;
#else
    out.control = m & Qt::ControlModifier;
    out.logo = m & Qt::MetaModifier;
#endif
    return out;
}

namespace {

// The key itself, before the modifiers are settled.
Key key_of(int k, const QString& text) {
    switch (k) {
        case Qt::Key_Escape:
            return Key::named(Named::Escape);
        case Qt::Key_Return:
        case Qt::Key_Enter:  // the keypad's
            return Key::named(Named::Enter);
        case Qt::Key_Space:
            return Key::named(Named::Space);
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return Key::named(Named::Tab);
        case Qt::Key_Backspace:
            return Key::named(Named::Backspace);
        case Qt::Key_Delete:
            return Key::named(Named::Delete);
        case Qt::Key_Up:
            return Key::named(Named::ArrowUp);
        case Qt::Key_Down:
            return Key::named(Named::ArrowDown);
        case Qt::Key_Left:
            return Key::named(Named::ArrowLeft);
        case Qt::Key_Right:
            return Key::named(Named::ArrowRight);
        case Qt::Key_Home:
            return Key::named(Named::Home);
        case Qt::Key_End:
            return Key::named(Named::End);
        case Qt::Key_PageUp:
            return Key::named(Named::PageUp);
        case Qt::Key_PageDown:
            return Key::named(Named::PageDown);
        case Qt::Key_Insert:
            return Key::named(Named::Insert);
        case Qt::Key_Shift:
            return Key::named(Named::Shift);
        case Qt::Key_Control:
            return Key::named(Named::Control);
        case Qt::Key_Alt:
            return Key::named(Named::Alt);
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return Key::named(Named::Super);
        default:
            break;
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12)
        return Key::named(static_cast<Named>(static_cast<int>(Named::F1) + (k - Qt::Key_F1)));
    // A letter is its key code, lower-case: the text is upper-case with Shift or Caps
    // Lock held and a control character with Control.
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return Key::character(std::string(1, static_cast<char>('a' + (k - Qt::Key_A))));
    if (!text.isEmpty() && text.at(0).isPrint()) {
        const QString c = text.at(0).isLetter() ? text.toLower() : text;
        return Key::character(c.toStdString());
    }
    // No printable text (Control held): the key code is the character's own code, for
    // Latin-1 letters the upper-case one. Caps Lock and the like have none of these.
    if (k >= 0x20 && k <= 0xff && k != 0x7f) return Key::character(QString(QChar(k)).toLower().toStdString());
    return Key::named(Named::Unidentified);
}

// Shift made the symbol ('?' is Shift+/ on a US keyboard): it is not held on top of
// it, or Shift+? would never match '?'. Letters and named keys keep it.
Modifiers key_modifiers(const Key& key, Qt::KeyboardModifiers mods) {
    Modifiers m = modifiers_from_qt(mods);
    if (const std::string* t = key.text()) {
        const QString c = QString::fromStdString(*t);
        if (!c.isEmpty() && !c.at(0).isLetter()) m.shift = false;
    }
    return m;
}

}  // namespace

event::KeyPressed key_press_from_qt(const QKeyEvent& e) {
    event::KeyPressed out;
    out.key = key_of(e.key(), e.text());
    out.modifiers = key_modifiers(out.key, e.modifiers());
    out.text = e.text().toStdString();
    out.repeat = e.isAutoRepeat();
    return out;
}

event::KeyReleased key_release_from_qt(const QKeyEvent& e) {
    event::KeyReleased out;
    out.key = key_of(e.key(), e.text());
    out.modifiers = key_modifiers(out.key, e.modifiers());
    return out;
}

// ---- Canvas ----

Canvas::Canvas(Host* host, WindowId id, const window::Settings& s)
    : host_(host), id_(id), transparent_(s.transparent), closes_on_escape_(s.closes_on_escape),
      screen_(*this, [this](const QRect& part) {
          update(part);
          asked_ = true;
      }),
      image_follows_(!screen_.image_shown()) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAttribute(Qt::WA_OpaquePaintEvent, !s.transparent);
    if (s.transparent) {
        setAttribute(Qt::WA_TranslucentBackground, true);
        setAttribute(Qt::WA_NoSystemBackground, true);
    }
    if (!s.decorated) setWindowFlag(Qt::FramelessWindowHint, true);
    resize(static_cast<int>(s.size.width), static_cast<int>(s.size.height));
    if (s.position) move(static_cast<int>(s.position->x), static_cast<int>(s.position->y));
    if (s.min_size) setMinimumSize(static_cast<int>(s.min_size->width), static_cast<int>(s.min_size->height));
    if (s.max_size) setMaximumSize(static_cast<int>(s.max_size->width), static_cast<int>(s.max_size->height));
    if (!s.resizable) setFixedSize(size());
    if (!s.icon.empty()) {
        QImage icon = QImage::fromData(s.icon.data(), static_cast<int>(s.icon.size()));
        if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
    }
    ui_.resize({static_cast<float>(width()), static_cast<float>(height())});
}

void Canvas::set_look(const Theme& theme, const Appearance& appearance) {
    const bool restyle = !(theme == theme_);
    if (restyle || !(appearance.background == appearance_.background) ||
        !(appearance.text_color == appearance_.text_color))
        whole_ = true;
    theme_ = theme;
    appearance_ = appearance;
    if (restyle) style_menu_bar();
}

void Canvas::style_menu_bar() {
    if (!menu_bar_) return;
    const Palette& p = theme_.palette();
    // Opaque, so the bar reads the same with or without a compositor.
    auto css = [](Color c, float alpha = 1) {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(static_cast<int>(c.r * 255 + 0.5f))
            .arg(static_cast<int>(c.g * 255 + 0.5f))
            .arg(static_cast<int>(c.b * 255 + 0.5f))
            .arg(static_cast<double>(alpha));
    };
    const QString bg = css(p.background), fg = css(p.text), hot = css(p.primary, 0.30f), line = css(p.text, 0.20f);
    menu_bar_->setStyleSheet(QStringLiteral("QMenuBar { background: %1; color: %2; }"
                                            "QMenuBar::item { background: transparent; padding: 4px 8px; }"
                                            "QMenuBar::item:selected { background: %3; }"
                                            "QMenu { background: %1; color: %2; border: 1px solid %4; }"
                                            "QMenu::item { padding: 4px 20px; }"
                                            "QMenu::item:selected { background: %3; }"
                                            "QMenu::item:disabled { color: %4; }"
                                            "QMenu::separator { height: 1px; background: %4; margin: 4px 8px; }")
                                 .arg(bg, fg, hot, line));
}

void Canvas::set_menu_bar(QMenuBar* bar) {
    menu_bar_ = bar;
    bar->setParent(this);
    style_menu_bar();
    top_ = bar->sizeHint().height();
    bar->setGeometry(0, 0, width(), top_);
    bar->show();
    ui_.resize({static_cast<float>(width()), static_cast<float>(std::max(0, height() - top_))});
    Renderer r;
    for (auto& m : ui_.relayout(r)) host_->deliver(std::move(m));
    whole_ = true;
    show_changes();
}

void Canvas::show_changes() {
    if (follow_) follow_move(false);
    Frame next;
    // About as many marks as the last frame had.
    if (shown_) {
        next.marks.reserve(shown_->marks.size() + 16);
        next.areas.reserve(shown_->areas.size());
    }
    Renderer r(next);
    ui_.draw(r, theme_, appearance_);
    if (whole_ || !shown_) {
        update();
        asked_ = true;
    } else {
        // Moving pixels is only for pixels that show the last frame noted: none of it
        // waits to be painted (nor the parts an earlier move could not read, which the
        // screen has yet to name), and none is seen through.
        const bool settled = !asked_ && !transparent_ && !screen_.unsettled();
        const Changes c = settled ? changes(*shown_, next) : Changes{{}, 0, changed(*shown_, next)};
        auto on_window = [this](const Rect& p) {
            return QRect(static_cast<int>(p.x), static_cast<int>(p.y) + top_, static_cast<int>(p.width),
                         static_cast<int>(p.height));
        };
        if (c.scroll) {
            const QRect band = on_window(*c.scroll);
            const int dy = static_cast<int>(c.dy);
            if (screen_.can_move() && backing_image()) {
                // Moved where it is shown, one copy of the band; Qt would move it in
                // its own copy and then send all of it to the screen. The parts to
                // paint hold the rows the move uncovers, so the paint that moves it
                // comes; without them nothing may move.
                if (c.parts.empty())
                    update(band);
                else
                    move_ = Move{band, dy};
            } else {
                scroll(0, dy, band);
            }
        }
        for (const Rect& p : c.parts) update(on_window(p));
        asked_ = asked_ || c.scroll || !c.parts.empty();
    }
    whole_ = false;
    shown_ = std::move(next);
}

QImage* Canvas::backing_image() {
    if (!isWindow() || transparent_) return nullptr;
    QBackingStore* store = backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    // Written in place only where no copy shares its pixels.
    if (image->isNull() || !image->isDetached() || image->depth() % 8 != 0 || image->devicePixelRatio() != 1)
        return nullptr;
    return image;
}

namespace {

// Moves the pixels of `band` down by `dy` (up when negative) inside `image`, clipped to
// the band; the rows the move leaves keep their old pixels.
void move_pixels(QImage& image, const QRect& band, int dy) {
    const QRect inside = band.intersected(image.rect());
    const QRect to = inside.translated(0, dy).intersected(inside);
    if (to.isEmpty()) return;
    const int bytes = image.depth() / 8;
    const std::size_t row = static_cast<std::size_t>(to.width()) * bytes;
    const std::size_t at = static_cast<std::size_t>(to.x()) * bytes;
    auto copy = [&](int y) { std::memmove(image.scanLine(y) + at, image.scanLine(y - dy) + at, row); };
    if (dy < 0)
        for (int y = to.top(); y <= to.bottom(); ++y) copy(y);
    else
        for (int y = to.bottom(); y >= to.top(); --y) copy(y);
}

}  // namespace

void Canvas::follow_move(bool painting) {
    const Move mv = *follow_;
    follow_.reset();
    const QRegion painted = std::exchange(followed_paint_, QRegion());
    QImage* image = backing_image();
    if (!image) {
        whole_ = true;
        update();
        asked_ = true;
        return;
    }
    // Not while the screen may still be reading the image.
    screen_.settle();
    move_pixels(*image, mv.band, mv.dy);
    // Painted again: the pixels the paint painted where the band moved to, and those
    // that came from where it painted (the move read them after the paint).
    const QRegion again = (painted + painted.translated(0, mv.dy)) & mv.band.translated(0, mv.dy).intersected(mv.band);
    if (again.isEmpty()) return;
    if (painting) {
        // Inside Qt's paint the image takes only what that paint is for.
        update(again);
        asked_ = true;
        return;
    }
    QPainter p(image);
    p.setClipRegion(again);
    paint(p, again);
}

void Canvas::paintEvent(QPaintEvent* e) {
    asked_ = false;
    if (follow_) follow_move(true);
    if (move_ && !image_follows_) {
        if (QImage* image = backing_image()) {
            move_pixels(*image, move_->band, move_->dy);
        } else {
            update();
            asked_ = true;
        }
        move_.reset();
    }
    if (move_) {
        screen_.move(move_->band, move_->dy);
        follow_ = std::exchange(move_, std::nullopt);
        followed_paint_ = e->region();
        // Once Qt has sent what it painted to the screen, outside its paint.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (follow_) follow_move(false);
            },
            Qt::QueuedConnection);
    }
    QPainter p(this);
    paint(p, e->region());
    if (ui_.caret() != painted_caret_) {
        painted_caret_ = ui_.caret();
        if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle);
    }
}

void Canvas::paint(QPainter& p, const QRegion& region) {
    const QColor background =
        transparent_ ? to_qcolor(appearance_.background) : to_qcolor(appearance_.background.with_alpha(1));
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& part : region) p.fillRect(part, background);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing, text_settings().antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing, text_settings().antialiasing);
    p.translate(0, top_);
    Renderer r(&p);
    // Only what reaches into the parts asked for is painted (the painter clips to them).
    if (region != QRegion(rect())) {
        std::vector<Rect> area;
        for (const QRect& part : region)
            area.push_back({static_cast<float>(part.x()), static_cast<float>(part.y() - top_),
                            static_cast<float>(part.width()), static_cast<float>(part.height())});
        r.limit_to(std::move(area));
    }
    ui_.draw(r, theme_, appearance_);
}

void Canvas::resizeEvent(QResizeEvent*) {
    if (menu_bar_) menu_bar_->setGeometry(0, 0, width(), top_);
    ui_.resize({static_cast<float>(width()), static_cast<float>(std::max(0, height() - top_))});
    Renderer r;
    // A new size is a new viewport for every scrollable that reports one.
    for (auto& m : ui_.relayout(r)) host_->deliver(std::move(m));
    whole_ = true;
    show_changes();
}

void Canvas::mouseMoveEvent(QMouseEvent* e) { host_->handle(*this, event::MouseMoved{at(e->position())}); }

void Canvas::mousePressEvent(QMouseEvent* e) { press(e, 1); }

// Qt reports the second press of a double click on its own.
void Canvas::mouseDoubleClickEvent(QMouseEvent* e) { press(e, 2); }

void Canvas::press(QMouseEvent* e, int clicks) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const quint64 now = e->timestamp();
    // A press soon after a double click, near it, makes a triple click.
    if (clicks == 1 && last_clicks_ == 2 && now - last_press_ms_ <= quint64(hints->mouseDoubleClickInterval()) &&
        (e->position() - last_press_at_).manhattanLength() <= hints->mouseDoubleClickDistance())
        clicks = 3;
    last_clicks_ = e->button() == Qt::LeftButton ? clicks : 0;
    last_press_ms_ = now;
    last_press_at_ = e->position();
    host_->handle(*this, event::MouseMoved{at(e->position())});
    host_->handle(*this, event::MousePressed{button_from_qt(e->button()), clicks, modifiers_from_qt(e->modifiers())});
}

void Canvas::mouseReleaseEvent(QMouseEvent* e) {
    host_->handle(*this, event::MouseMoved{at(e->position())});
    host_->handle(*this, event::MouseReleased{button_from_qt(e->button())});
}

void Canvas::wheelEvent(QWheelEvent* e) {
    QPoint px = e->pixelDelta();
    Vector d = px.isNull() ? Vector{e->angleDelta().x() / 120.0f * 60, e->angleDelta().y() / 120.0f * 60}
                           : Vector{static_cast<float>(px.x()), static_cast<float>(px.y())};
    host_->handle(*this, event::MouseMoved{at(e->position())});
    host_->handle(*this, event::WheelScrolled{d});
}

void Canvas::leaveEvent(QEvent*) { host_->handle(*this, event::CursorLeft{}); }

namespace {

// The platform's key for `standard`, or Ctrl with `key` where the platform names none
// (a platform without a desktop reads no desktop's key bindings).
bool is_standard_key(const QKeyEvent& e, QKeySequence::StandardKey standard, int key) {
    if (e.matches(standard)) return true;
    return e.key() == key && (e.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

}  // namespace

void Canvas::keyPressEvent(QKeyEvent* e) {
    // The Quit key belongs to the platform, like its menu item: no view sees it.
    if (is_standard_key(*e, QKeySequence::Quit, Qt::Key_Q)) {
        Host::quit();
        return;
    }
    if (closes_on_escape_ && is_standard_key(*e, QKeySequence::Close, Qt::Key_W)) {
        close();
        return;
    }
    host_->handle(*this, key_press_from_qt(*e), e->spontaneous());
}

void Canvas::keyReleaseEvent(QKeyEvent* e) { host_->handle(*this, key_release_from_qt(*e), e->spontaneous()); }

void Canvas::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty()) host_->handle(*this, event::ImeCommit{e->commitString().toStdString()});
    host_->handle(*this, event::ImePreedit{e->preeditString().toStdString()});
}

// The input method works only while a text field has the focus, so that keys typed
// anywhere else stay plain keys; its popups follow the caret.
QVariant Canvas::inputMethodQuery(Qt::InputMethodQuery q) const {
    if (q != Qt::ImEnabled && q != Qt::ImCursorRectangle) return QWidget::inputMethodQuery(q);
    const std::optional<Rect>& caret = ui_.caret();
    if (q == Qt::ImEnabled) return caret.has_value();
    if (!caret) return QRect();
    return QRectF(caret->x, caret->y + top_, caret->width, caret->height).toAlignedRect();
}

void Canvas::focusOutEvent(QFocusEvent*) {}

void Canvas::closeEvent(QCloseEvent* e) {
    e->accept();
    if (!closing) host_->window_closed(id_);
}

// ---- Host ----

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
