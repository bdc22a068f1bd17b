/*
 * Registers a Google Test environment that creates the QApplication and sets the text defaults
 * before the first test, then deletes the application after the last.
 */
#include "ui/support/qt_env.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "kit/paint.h"

namespace {

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps referring to argc and argv for its whole life, so they must outlast
        // this call.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        kit::TextSettings ts;
        ts.sans = "DejaVu Sans";
        ts.mono = "DejaVu Sans Mono";
        ts.default_size = 16;
        kit::configure_text(ts);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
