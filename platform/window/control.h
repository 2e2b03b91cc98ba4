// Public: a control of a dialog, reached by its handle once the dialog has
// bound it (dialog::bind). Safe from any thread: on another thread each call
// goes to the GUI thread through the same send as messages (message.h) and
// fails (-1, empty text) once the GUI has ended or the dialog is gone.
// Serves edits, push buttons, static texts and group boxes alike.
#pragma once

#include "platform/window/resources.h"
#include "platform/window/window_types.h"

#include <string>

namespace platform {
namespace window {

class control {
public:
    control() = default;
    virtual ~control() = default;

    window_handle handle() const { return m_handle; }

    // Texts are GBK.
    int set_text(const std::string& text);
    std::string text() const;
    int enable(bool enabled);
    bool is_enabled() const;

    // Whether a control of that kind can stand behind this object.
    virtual bool accepts(control_kind kind) const;

private:
    friend class dialog;
    window_handle m_handle = 0;
};

}  // namespace window
}  // namespace platform
