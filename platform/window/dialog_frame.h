// Internal: the toolkit window of a shown dialog, its controls and handle.
#pragma once

#include "platform/window/control_window.h"
#include "platform/window/resources.h"
#include "platform/window/window_object.h"

#include <wx/dialog.h>

#include <memory>
#include <vector>

namespace platform {
namespace window {

class dialog;

class dialog_frame : public wxDialog, public window_object {
public:
    dialog_frame(dialog& owner, const dialog_template& t, wxWindow* parent);
    ~dialog_frame() override;

    std::intptr_t window_proc(std::uint32_t message, std::uintptr_t wparam,
                              std::intptr_t lparam) override;

    control_window* find_control(int id) const;
    control_window* focused_control() const;
    control_window* default_button() const;

    // Runs the modal loop unless end_modal came first; answers the result.
    int run_modal();
    void end_modal(int result);

    // The innermost frame that runs a modal loop now, or null.
    static dialog_frame* active();

private:
    void on_char_hook(wxKeyEvent& event);
    void on_close_window(wxCloseEvent& event);
    void on_idle(wxIdleEvent& event);
    void on_paint(wxPaintEvent& event);

    dialog& m_owner;
    wxWindow* m_key_sink = nullptr;  // owned by the toolkit window
    std::vector<std::unique_ptr<control_window>> m_controls;
    bool m_in_loop = false;
    bool m_ended = false;
    int m_result = 0;
};

// The font dialogs and message boxes are laid out with.
wxFont dialog_font();

}  // namespace window
}  // namespace platform
