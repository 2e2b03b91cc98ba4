// Public: starting the toolkit and running the program on the GUI thread.
//
// The toolkit's own main loop is never entered: body runs on the GUI thread
// once the toolkit is up and runs its dialogs modally; its result becomes the
// process's exit status. Start-up makes the user's locale current (GTK then
// names windows in the user's encoding as well), keeping numbers in the C form.
#pragma once

#include <functional>
#include <string>

namespace platform {
namespace window {

struct app_settings {
    std::string app_name;     // name of the per-user settings
    std::string vendor_name;  // vendor part of the per-user settings
    std::string title;        // GBK; the caption of every message box
};

// Runs body on the calling thread, which becomes the GUI thread. Answers
// body's result, or -1 when the toolkit cannot start (no display).
int run_app(int argc, char** argv, const app_settings& settings, const std::function<int()>& body);

// The caption of message boxes (GBK).
const std::string& app_title();

}  // namespace window
}  // namespace platform
