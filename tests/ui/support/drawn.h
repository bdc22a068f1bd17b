#pragma once
// Test support: paints a user interface through a recording paint engine and keeps
// what was drawn (texts with their place, font and colour; filled boxes; images), so a
// view test can find a control by its text and press it, read the colour a text was
// drawn in, or see how much of it a clip let through.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <optional>
#include <string>
#include <vector>

#include "kit/style.h"
#include "kit/user_interface.h"

namespace kit_test {

struct DrawnText {
    std::string text;
    QRectF rect;  // the run's box: its start, advance and the font's height
    QColor colour;
    QFont font;
    QRectF visible;  // the part of `rect` inside the clip it was drawn under (empty: none)
};

struct DrawnFill {
    QRectF rect;
    QColor colour;
};

struct Drawing {
    std::vector<DrawnText> texts;
    std::vector<DrawnFill> fills;
    std::vector<QRectF> images;

    // Texts joined per line (runs that touch on one baseline), for whole-label lookups.
    std::vector<DrawnText> lines() const;
    // The first line whose text equals `s`.
    std::optional<DrawnText> find(const std::string& s) const;
    bool has(const std::string& s) const { return find(s).has_value(); }
    // The colour of the smallest fill under the middle of the line `s`; absent when the
    // line is not drawn or nothing is filled under it.
    std::optional<QColor> fill_behind(const std::string& s) const;
    // Every line text, top to bottom, left to right.
    std::vector<std::string> all() const;
};

Drawing draw(kit::UserInterface& ui, const kit::Theme& theme, const kit::Appearance& appearance);

}  // namespace kit_test
