#include "kit/menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <map>

#include "kit/host.h"

namespace kit::menu {

Item Item::action(std::string id, std::string text, std::string accelerator) {
    Item i;
    i.id = std::move(id);
    i.text = std::move(text);
    i.accelerator = std::move(accelerator);
    return i;
}

Item Item::check(std::string id, std::string text, bool checked) {
    Item i;
    i.kind = Kind::Check;
    i.id = std::move(id);
    i.text = std::move(text);
    i.checked = checked;
    return i;
}

Item Item::separator() {
    Item i;
    i.kind = Kind::Separator;
    return i;
}

Item Item::standard(Predefined which) {
    Item i;
    i.kind = Kind::Predefined;
    i.predefined = which;
    return i;
}

Item Item::sub(Menu menu) {
    Item i;
    i.kind = Kind::Submenu;
    i.text = menu.title;
    i.submenu = std::make_shared<Menu>(std::move(menu));
    return i;
}

void Receiver::push(std::string id) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(id));
    }
    cv_.notify_one();
}

std::optional<std::string> Receiver::recv() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    return id;
}

std::optional<std::string> Receiver::try_recv() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    std::string id = std::move(queue_.front());
    queue_.pop_front();
    return id;
}

void Receiver::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

Receiver& receiver() {
    // Never destroyed: a thread may still wait on it while the process exits, and
    // destroying a condition variable with a waiter blocks for ever.
    static Receiver* r = new Receiver;
    return *r;
}

namespace {

// The edit items send their key to the focused window, where the focused widget
// handles it like the typed shortcut.
void send_key(int key, Qt::KeyboardModifiers mods) {
    QWidget* target = QApplication::focusWidget();
    if (!target) target = QApplication::activeWindow();
    if (!target) return;
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(target, &e);
}

struct PredefinedItem {
    const char* text;
    QKeySequence::StandardKey key;
    int qt_key;
    bool shift;
};

std::optional<PredefinedItem> item_for(Predefined p) {
    switch (p) {
        case Predefined::Undo:
            return PredefinedItem{"Undo", QKeySequence::Undo, Qt::Key_Z, false};
        case Predefined::Redo:
            return PredefinedItem{"Redo", QKeySequence::Redo, Qt::Key_Z, true};
        case Predefined::Cut:
            return PredefinedItem{"Cut", QKeySequence::Cut, Qt::Key_X, false};
        case Predefined::Copy:
            return PredefinedItem{"Copy", QKeySequence::Copy, Qt::Key_C, false};
        case Predefined::Paste:
            return PredefinedItem{"Paste", QKeySequence::Paste, Qt::Key_V, false};
        case Predefined::SelectAll:
            return PredefinedItem{"Select All", QKeySequence::SelectAll, Qt::Key_A, false};
        case Predefined::Quit:
            return PredefinedItem{"Quit", QKeySequence::Quit, 0, false};
        case Predefined::About:
            return PredefinedItem{"About", QKeySequence::UnknownKey, 0, false};
        // Hide, Hide Others and Show All exist only in the macOS application menu.
        default:
            return std::nullopt;
    }
}

class QtInstalled final : public Installed {
public:
    explicit QtInstalled(QMenuBar* bar) : bar_(bar) {}

    void build(const std::vector<Menu>& menus) {
        for (const auto& m : menus) bar_->addMenu(build_menu(m, nullptr));
    }

    void set_checked(const std::string& id, bool checked) override {
        auto it = actions_.find(id);
        if (it != actions_.end() && it->second->isCheckable()) it->second->setChecked(checked);
    }
    std::optional<bool> is_checked(const std::string& id) const override {
        auto it = actions_.find(id);
        if (it == actions_.end() || !it->second->isCheckable()) return std::nullopt;
        return it->second->isChecked();
    }
    bool activate(const std::string& id) override {
        auto it = actions_.find(id);
        if (it == actions_.end() || !it->second->isEnabled()) return false;
        it->second->trigger();
        return true;
    }
    std::vector<std::string> texts(const std::string& title) const override {
        auto it = menus_.find(title);
        std::vector<std::string> out;
        if (it == menus_.end()) return out;
        for (QAction* a : it->second->actions()) out.push_back(a->isSeparator() ? "---" : a->text().toStdString());
        return out;
    }

private:
    QMenu* build_menu(const Menu& m, QWidget* parent) {
        auto* menu = new QMenu(QString::fromStdString(m.title), parent ? parent : bar_);
        menus_[m.title] = menu;
        for (const auto& item : m.items) add(menu, item);
        return menu;
    }
    void add(QMenu* menu, const Item& item) {
        switch (item.kind) {
            case Item::Kind::Separator:
                menu->addSeparator();
                return;
            case Item::Kind::Submenu:
                menu->addMenu(build_menu(*item.submenu, menu));
                return;
            case Item::Kind::Predefined: {
                auto def = item_for(item.predefined);
                if (!def) return;
                if (item.predefined == Predefined::About) {
                    add_about(menu);
                    return;
                }
                QAction* a = menu->addAction(QString::fromUtf8(def->text));
                // Shown, not bound: the keys themselves reach the focused widget.
                QKeySequence seq(def->key);
                if (!seq.isEmpty()) a->setText(a->text() + "\t" + seq.toString(QKeySequence::NativeText));
                if (item.predefined == Predefined::Quit) {
                    // The program runs its own event loop, which the application's quit does
                    // not end.
                    QObject::connect(a, &QAction::triggered, [] { Host::quit(); });
                } else {
                    int key = def->qt_key;
                    Qt::KeyboardModifiers mods =
                        Qt::ControlModifier | (def->shift ? Qt::ShiftModifier : Qt::NoModifier);
                    QObject::connect(a, &QAction::triggered, [key, mods] { send_key(key, mods); });
                }
                return;
            }
            case Item::Kind::Action:
            case Item::Kind::Check: {
                QAction* a = menu->addAction(QString::fromStdString(item.text));
                a->setEnabled(item.enabled);
                if (item.kind == Item::Kind::Check) {
                    a->setCheckable(true);
                    a->setChecked(item.checked);
                }
                if (!item.accelerator.empty()) {
                    QString text = QString::fromStdString(item.accelerator);
                    text.replace("CmdOrCtrl", "Ctrl").replace("CommandOrControl", "Ctrl").replace("Cmd", "Ctrl");
                    QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
                    if (!seq.isEmpty() && seq[0].key() != Qt::Key_unknown) a->setShortcut(seq);
                }
                std::string id = item.id;
                QObject::connect(a, &QAction::triggered, [id] { receiver().push(id); });
                actions_[item.id] = a;
                return;
            }
        }
    }

    // "About <application>", the application being the title of the menu it sits in; it
    // shows the name in a box of its own that does not hold up the program.
    void add_about(QMenu* menu) {
        const QString name = menu->title();
        QAction* a = menu->addAction(QStringLiteral("About %1").arg(name));
        QObject::connect(a, &QAction::triggered, [name, bar = bar_] {
            auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About %1").arg(name), name,
                                        QMessageBox::Ok, bar->window());
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
    }

    QMenuBar* bar_;
    std::map<std::string, QAction*> actions_;
    std::map<std::string, QMenu*> menus_;
};

}  // namespace

std::shared_ptr<Installed> install(const std::vector<Menu>& menus) {
    if (!QApplication::instance()) return nullptr;  // no GUI running (tests of the core)
#ifdef __APPLE__
    auto* bar = new QMenuBar(nullptr);  // the global, native menu bar
#else
    // The bar lives in the main window; while a running program has not opened that
    // window yet there is nowhere to show it, and the caller tries again later. With
    // no program running (a bare application) the bar stands alone.
    QMenuBar* bar = Host::attach_menu_bar();
    if (!bar && Host::running()) return nullptr;
    if (!bar) bar = new QMenuBar(nullptr);
#endif
    auto out = std::make_shared<QtInstalled>(bar);
    out->build(menus);
#ifndef __APPLE__
    // The window made room for the bar when it was still empty; now that it holds its
    // menus it is as tall as it will be.
    if (auto* canvas = dynamic_cast<Canvas*>(bar->parentWidget())) canvas->set_menu_bar(bar);
#endif
    return out;
}

}  // namespace kit::menu
