// A window of the program: the canvas it is drawn on, its repaint and moved pixels, and
// the platform's input handed on to the host.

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

}  // namespace kit
