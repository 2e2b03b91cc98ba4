// Public: a dialog built from a template of the resources and run modally.
//
// A program's dialog derives from dialog, fills its message map in the
// constructor (on_message / on_command / on_notify), binds its controls in
// do_data_exchange and sets them up in on_init_dialog. do_modal creates the
// window and its controls (their handles live until do_modal returns), runs
// the dialog's modal loop and destroys the window. GUI thread only, except
// where a member says otherwise.
//
// Default handling, as the program expects of a dialog: Escape is the command
// IDCANCEL; Enter presses the focused push button, else the default button,
// else is the command IDOK; IDOK and IDCANCEL without a handler end the dialog
// with that result; WM_CLOSE (the caption's close box, Alt+F4 from the
// system menu) is the command IDCANCEL; Alt+Space shows the system menu.
// pre_translate_message sees every key press first and may consume it.
// Layout: the template's dialog units are converted with the toolkit's
// dialog-unit conversion over the layer's dialog font (a near match of the
// platform's 8 point dialog font), so a template keeps its proportions.
#pragma once

#include "platform/window/control.h"
#include "platform/window/popup_menu.h"
#include "platform/window/window_types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace platform {
namespace window {

class dialog_frame;

class dialog {
public:
    using message_handler = std::function<std::intptr_t(std::uintptr_t wparam, std::intptr_t lparam)>;

    explicit dialog(int template_id);
    virtual ~dialog();
    dialog(const dialog&) = delete;
    dialog& operator=(const dialog&) = delete;

    // Runs the dialog; answers the result given to end_dialog, -1 when the
    // template is missing or another dialog object is already shown.
    int do_modal();
    void end_dialog(int result);

    // The window's handle while do_modal runs, else 0. Any thread.
    window_handle handle() const;

    // The program's main window: when its dialog ends, every pending and
    // later send from other threads fails at once (message.h). Set it before
    // its do_modal; setting a main window (or none) opens sends again.
    static void set_main_window(dialog* main);

    // Message map. A handler replaces the default handling; it may call
    // default_proc itself to have it as well.
    void on_message(std::uint32_t message, message_handler handler);
    void on_command(int id, std::function<void()> handler);            // BN_CLICKED, menus
    void on_notify(int id, int code, std::function<void()> handler);   // NM_DBLCLK, NM_RCLICK
    std::intptr_t default_proc(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    // Makes member stand for the control id (false when there is no such
    // control or member cannot stand for its kind). Call from
    // do_data_exchange or later.
    bool bind(int id, control& member);

    // The dialog's own system menu: the close command, then what the program
    // appends (in on_init_dialog). Its commands arrive as WM_SYSCOMMAND.
    popup_menu& system_menu() { return m_system_menu; }

    // The window's icon, big and small (WM_SETICON); -1 without such icon.
    int set_icon(int icon_id);
    // The caption (GBK); any thread.
    int set_window_text(const std::string& text);
    std::string window_text() const;

protected:
    // Called once the window and its controls exist; the base binds the
    // controls (do_data_exchange). The result is not used.
    virtual bool on_init_dialog();
    virtual void do_data_exchange() {}
    // True: the key is consumed and gets no default handling.
    virtual bool pre_translate_message(const key_message& key);
    // Message map first, then default_proc.
    virtual std::intptr_t window_proc(std::uint32_t message, std::uintptr_t wparam,
                                      std::intptr_t lparam);

private:
    friend class dialog_frame;
    friend class popup_menu;
    dialog_frame* frame() const { return m_frame; }
    void handle_key(const key_message& key, bool& consumed);

    int m_template_id;
    dialog_frame* m_frame = nullptr;
    std::atomic<window_handle> m_handle{0};  // read from any thread
    popup_menu m_system_menu;
    std::map<std::uint32_t, message_handler> m_messages;
    std::map<int, std::function<void()>> m_commands;
    std::map<std::pair<int, int>, std::function<void()>> m_notifications;
};

}  // namespace window
}  // namespace platform
