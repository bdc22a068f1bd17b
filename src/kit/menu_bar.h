#pragma once
// The menu bar: a model of submenus, items with an id and an accelerator text, check
// items and the platform's predefined items, shown as the native menu bar on macOS
// and on the main window elsewhere. Activations of items with an id go to one
// process-wide receiver, which blocks: wait on it from a thread of your own.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kit::menu {

enum class Predefined : std::uint8_t {
    About,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll
};

struct Menu;

struct Item {
    enum class Kind : std::uint8_t { Action, Check, Separator, Predefined, Submenu };
    Kind kind = Kind::Action;
    std::string id;
    std::string text;
    std::string accelerator;  // "CmdOrCtrl+," and the like; one that does not parse is dropped
    bool enabled = true;
    bool checked = false;
    Predefined predefined = Predefined::About;
    std::shared_ptr<Menu> submenu;

    static Item action(std::string id, std::string text, std::string accelerator = {});
    static Item check(std::string id, std::string text, bool checked);
    static Item separator();
    static Item standard(Predefined which);
    static Item sub(Menu menu);
};

struct Menu {
    std::string title;
    std::vector<Item> items;
};

// The installed bar. Check marks change through it; it lives as long as the process.
class Installed {
public:
    virtual ~Installed() = default;
    virtual void set_checked(const std::string& id, bool checked) = 0;
    virtual std::optional<bool> is_checked(const std::string& id) const = 0;
    // Acts as a user's choice of the item (tests, and keyboard routes).
    virtual bool activate(const std::string& id) = 0;
    // (title, separator count, item count) of a submenu, for inspection.
    virtual std::vector<std::string> texts(const std::string& submenu_title) const = 0;
};

// Builds the bar and puts it on the main window (the first window opened), or makes
// it the application's menu bar where the platform has one. Without a running
// application, or while a running program has not opened its first window yet,
// there is nothing to install it on: null.
std::shared_ptr<Installed> install(const std::vector<Menu>& menus);

// The process-wide receiver of item activations: ids, in order.
class Receiver {
public:
    void push(std::string id);
    // Blocks for the next id; none once the receiver is closed.
    std::optional<std::string> recv();
    std::optional<std::string> try_recv();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool closed_ = false;
};

Receiver& receiver();

}  // namespace kit::menu
