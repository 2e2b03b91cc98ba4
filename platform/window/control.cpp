/*
 * Carries out control's calls by passing each one through invoke to the window behind m_handle,
 * which is cast to control_window so its widget can be used. Read calls fill a local that keeps
 * its default (empty text, false) when the lambda does not run, while setters answer invoke's
 * result. accepts lists every kind a plain control may be bound to.
 */
#include "platform/window/control.h"

#include "platform/window/control_window.h"
#include "platform/window/gui_thread.h"

namespace platform {
namespace window {

int control::set_text(const std::string& text) {
    return invoke(m_handle, [&](window_object& w) { static_cast<control_window&>(w).set_text(text); });
}

std::string control::text() const {
    std::string out;
    invoke(m_handle, [&](window_object& w) { out = static_cast<control_window&>(w).text(); });
    return out;
}

int control::enable(bool enabled) {
    return invoke(m_handle, [&](window_object& w) {
        static_cast<control_window&>(w).widget()->Enable(enabled);
    });
}

bool control::is_enabled() const {
    bool enabled = false;
    invoke(m_handle, [&](window_object& w) {
        enabled = static_cast<control_window&>(w).widget()->IsEnabled();
    });
    return enabled;
}

bool control::accepts(control_kind kind) const {
    return kind == control_kind::edit || kind == control_kind::push_button ||
           kind == control_kind::static_text || kind == control_kind::group_box ||
           kind == control_kind::hyperlink || kind == control_kind::icon ||
           kind == control_kind::list_view;
}

}  // namespace window
}  // namespace platform
