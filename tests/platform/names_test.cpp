/*
 * Checks that interface texts written for macOS come out in Linux words when asked for Linux and
 * come back unchanged when asked for macOS. A table pairs each text with its Linux form and is run
 * through local() for both systems. A second test gives bare and repeated glyphs and asks only
 * that none is left.
 */
#include "platform/names.h"

#include <gtest/gtest.h>

namespace {

using platform::names::local;
using platform::names::Os;

struct Case {
    const char* mac;
    const char* other;
};

// Every form the program's texts use, as macOS shows it and as Linux must.
TEST(Names, CommandKeyAndMachineReadInLinuxWordsAndStayOnMac) {
    // "Macs" turns into "computers", while "Macintosh" and "iMac" must stay, so a plain search for
    // the letters "Mac" would not pass.
    const Case cases[] = {
        {"⌘K", "Ctrl+K"},
        {"⌘Z", "Ctrl+Z"},
        {"⌘R", "Ctrl+R"},
        {"⌘,", "Ctrl+,"},
        {"⌘↵", "Ctrl+Enter"},
        {"⌘K …", "Ctrl+K …"},
        {"Cmd+Z", "Ctrl+Z"},
        {"Archived — Undo (⌘Z)", "Archived — Undo (Ctrl+Z)"},
        {"No account connected — press ⌘K → Add account", "No account connected — press Ctrl+K → Add account"},
        {"Your Mac: 8.6 GB RAM", "Your computer: 8.6 GB RAM"},
        {"nothing leaves your Mac.", "nothing leaves your computer."},
        {"Shift+R", "Shift+R"},
        {"g #", "g #"},
        {"j / ↓", "j / ↓"},
        {"comfortable on a 16 GB Mac.", "comfortable on a 16 GB computer."},
        {"headroom for 24 GB+ Macs.", "headroom for 24 GB+ computers."},
        {"Macintosh", "Macintosh"},
        {"iMac", "iMac"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(local(c.mac, Os::Linux), c.other) << c.mac;
        EXPECT_EQ(local(c.mac, Os::MacOs), c.mac) << c.mac;
    }
}

TEST(Names, LinuxTextsNeverShowTheCommandGlyph) {
    for (const char* s : {"⌘", "⌘⌘", "a⌘", "⌘↵⌘"}) EXPECT_EQ(local(s, Os::Linux).find("⌘"), std::string::npos) << s;
}

}  // namespace
