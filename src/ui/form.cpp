/*
 * Lays out the rows and rules that forms are built from. Labels get a fixed width, so the fields
 * of stacked rows start at the same x position.
 */
#include "ui/form.h"

#include "kit/container.h"
#include "kit/flex.h"
#include "kit/space.h"
#include "kit/style.h"
#include "kit/text.h"
#include "ui/theme.h"

namespace ui::form {

kit::Element<app::Message> field_row(const std::string& label, kit::Element<app::Message> field, float label_width,
                                     bool fill) {
    auto name =
        kit::container(kit::text(label).size(13).line_height(1.3f)).width(label_width).style([](const kit::Theme& t) {
            return kit::ContainerStyle{ui::theme::muted(t), std::nullopt, kit::Border{}};
        });
    kit::Row row;
    row.spacing(8).align(kit::Align::Center);
    row.push(name);
    // Both the row and the container around the field must fill; a filling row alone would leave
    // the field at its own width.
    if (fill) {
        row.width(kit::Fill);
        row.push(kit::container(std::move(field)).width(kit::Fill));
    } else {
        row.push(std::move(field));
    }
    return row;
}

kit::Element<app::Message> labeled_input(const std::string& label, kit::Element<app::Message> input) {
    return field_row(label, std::move(input), 64, false);
}

kit::Element<app::Message> divider() {
    // The space has no look of its own; the line seen is the container's style over a box one
    // pixel high.
    return kit::container(kit::space(kit::Fill, 1)).width(kit::Fill).height(1).style(ui::theme::compose_divider);
}

}  // namespace ui::form
