#pragma once
// The real program in the kit's offscreen host, with a window into its state: the
// state as update last left it and the names of the messages update received. Its
// clock is pinned; its store and configuration are those of the home the test set.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/state.h"
#include "kit/application.h"

namespace shell_test {

struct Running {
    std::unique_ptr<kit::Application> application;
    app::App* state = nullptr;
    std::vector<std::string> seen;
    QWidget* window() const;
};

// Boots the program and opens its window; its clock reads 1,800,000,000 s.
std::unique_ptr<Running> start();

}  // namespace shell_test
