#pragma once
// The application shape: boot gives the state and the first task; every message goes
// to update, which changes the state and returns a task; after every message the kit
// asks every open window for its title, theme and view again and repaints.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "error/error.h"
#include "kit/element.h"
#include "kit/style.h"
#include "kit/subscription.h"
#include "kit/task.h"
#include "kit/theme.h"
#include "kit/window.h"

namespace kit {

struct Settings {
    float default_text_size = 16;
    bool antialiasing = true;
    std::string default_font;    // empty: the system's sans-serif face
    std::string monospace_font;  // empty: the system's monospace face
};

template <class State, class Message>
struct Program {
    std::function<std::pair<State, Task<Message>>()> boot;
    std::function<Task<Message>(State&, Message)> update;
    std::function<Element<Message>(const State&, WindowId)> view;
    std::function<std::string(const State&, WindowId)> title;
    std::function<Theme(const State&, WindowId)> theme;
    std::function<Appearance(const State&, const Theme&)> style;
    std::function<Subscription<Message>(const State&)> subscription;
};

namespace detail {

// A message whose type is not the program's reached update: a widget or task was
// built for another message type. Logged (and an assertion in debug builds); the
// message is dropped.
void foreign_message(const std::type_info& got, const std::type_info& expected);

class ErasedProgram {
public:
    virtual ~ErasedProgram() = default;
    virtual std::vector<Action> boot() = 0;
    virtual std::vector<Action> update(std::any message) = 0;
    virtual AnyElement view(WindowId id) = 0;
    virtual std::string title(WindowId id) = 0;
    virtual Theme theme(WindowId id) = 0;
    virtual Appearance style(const Theme& theme) = 0;
    virtual std::vector<Recipe> subscription() = 0;
};

template <class State, class Message>
class ProgramImpl final : public ErasedProgram {
public:
    explicit ProgramImpl(Program<State, Message> p) : p_(std::move(p)) {}
    std::vector<Action> boot() override {
        auto [state, task] = p_.boot();
        state_.emplace(std::move(state));
        return std::move(task.actions());
    }
    std::vector<Action> update(std::any message) override {
        if (message.type() != typeid(Message)) {
            foreign_message(message.type(), typeid(Message));
            return {};
        }
        Task<Message> t = p_.update(*state_, std::any_cast<Message>(std::move(message)));
        return std::move(t.actions());
    }
    AnyElement view(WindowId id) override { return AnyElement(p_.view(*state_, id).widget()); }
    std::string title(WindowId id) override { return p_.title ? p_.title(*state_, id) : std::string(); }
    Theme theme(WindowId id) override { return p_.theme ? p_.theme(*state_, id) : Theme(); }
    Appearance style(const Theme& theme) override {
        if (p_.style) return p_.style(*state_, theme);
        return {theme.palette().background, theme.palette().text};
    }
    std::vector<Recipe> subscription() override {
        if (!p_.subscription) return {};
        return p_.subscription(*state_).recipes();
    }

private:
    Program<State, Message> p_;
    std::optional<State> state_;
};

}  // namespace detail

class Host;

// A running application. run() below is the whole program; tests start one, drive
// its windows with real events and process its messages themselves.
class Application {
public:
    Application(std::unique_ptr<detail::ErasedProgram> program, Settings settings);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Boots the program and runs the first task. Needs a QApplication.
    void start();
    // Runs the event loop until an exit task or the last window closing... as update decides.
    core::Result<void> exec();
    bool exited() const;
    std::vector<WindowId> windows() const;
    Host& host() { return *host_; }

private:
    std::unique_ptr<Host> host_;
};

template <class State, class Message>
std::unique_ptr<Application> make_application(Program<State, Message> program, Settings settings = {}) {
    return std::make_unique<Application>(std::make_unique<detail::ProgramImpl<State, Message>>(std::move(program)),
                                         std::move(settings));
}

// Creates the platform application if there is none, boots and runs until exit.
core::Result<void> run_program(std::unique_ptr<detail::ErasedProgram> program, Settings settings);

template <class State, class Message>
core::Result<void> run(Program<State, Message> program, Settings settings = {}) {
    return run_program(std::make_unique<detail::ProgramImpl<State, Message>>(std::move(program)), std::move(settings));
}

}  // namespace kit
