#pragma once
// The compose form: heading, sender picker, To, Cc and Subject, the body editor and
// the Discard and Send buttons. Shown in the compose card and inline in the reader.

#include <string>

#include "app/state.h"
#include "kit/element.h"
#include "kit/style.h"

namespace ui::compose {

// One entry of the sender picker, shown as its address.
struct FromChoice {
    core::types::AccountId id;
    std::string email;
    bool operator==(const FromChoice&) const = default;
};

// The form's fields with a body editor `editor_height` pixels high.
kit::Element<app::Message> fields(const app::App& app, float editor_height);

// The form under the open thread in the reader, in a card.
kit::Element<app::Message> inline_form(const app::App& app);

// A button showing its label and its key hint.
kit::Element<app::Message> action_button(std::string label, std::string hint, app::Message message,
                                         kit::ButtonStyleFn style);

}  // namespace ui::compose
