#pragma once
// The compose form kept on this machine while it is being written (store/kept_form.h):
// each change to it writes it again, so Quit, or the program ending by any means once
// a change has been written, loses none of it; the next start opens it again as it
// was. Nothing of it goes to the server until it is sent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.h"

namespace app {

// The form as kept: every field as typed (the recipients' texts too, not parsed) and
// the text being written; none when it is not a kept form.
struct KeptForm {
    ComposeState form;
    std::string body;
    bool operator==(const KeptForm&) const = default;
};
std::string kept_form_json(const KeptForm& kept);
std::optional<KeptForm> kept_form_from_json(std::string_view text);

// Keeps the form as it is now; forgets the one kept when nothing is written in it (the
// form sent, discarded or never typed in).
Task keep_form(const App& app);
// At start: the form kept, if any, open again with the cursor in its text.
void restore_kept_form(App& app, std::vector<Task>& batch);

}  // namespace app
