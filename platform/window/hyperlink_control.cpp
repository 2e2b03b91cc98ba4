/*
 * Hyperlink accessors that run against the control's live window on the GUI thread through invoke.
 */
#include "platform/window/hyperlink_control.h"

#include "platform/window/control_window.h"
#include "platform/window/gui_thread.h"

namespace platform {
namespace window {

int hyperlink_control::set_target(const std::string& url) {
    // Capturing url by reference is fine because invoke waits until the call has finished or
    // failed.
    return invoke(handle(), [&](window_object& w) { static_cast<control_window&>(w).set_target(url); });
}

std::string hyperlink_control::target() const {
    std::string out;
    // If invoke fails, out stays empty.
    invoke(handle(), [&](window_object& w) { out = static_cast<control_window&>(w).target(); });
    return out;
}

bool hyperlink_control::accepts(control_kind kind) const { return kind == control_kind::hyperlink; }

}  // namespace window
}  // namespace platform
