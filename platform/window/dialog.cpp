/*
 * Runs a dialog modally on the GUI thread and routes its messages to handlers registered by id.
 * do_modal builds a dialog_frame from the template, publishes its handle, calls on_init_dialog,
 * runs the modal loop and then deletes the frame; end_dialog ends that loop. window_proc tries a
 * handler for the message, then a command handler for button clicks, then a notification handler
 * keyed by id and code, and otherwise falls back to default_proc, which turns close requests and
 * OK or Cancel into end_dialog. The dialog set as main window opens and closes cross-thread sends.
 */
#include "platform/window/dialog.h"

#include "platform/window/dialog_frame.h"
#include "platform/window/gbk.h"
#include "platform/window/gui_thread.h"
#include "platform/window/icons.h"
#include "platform/window/message.h"

namespace platform {
namespace window {

namespace {
// Cleared by that dialog's destructor, so no pointer to a destroyed dialog is kept.
dialog* g_main_window = nullptr;
}  // namespace

dialog::dialog(int template_id) : m_template_id(template_id) {
    m_system_menu.m_system = true;
    // Every dialog's system menu starts with one close entry, which sends SC_CLOSE.
    m_system_menu.append(MF_STRING, SC_CLOSE, "关闭(&C)");
}

dialog::~dialog() {
    if (g_main_window == this) g_main_window = nullptr;
}

void dialog::set_main_window(dialog* main) {
    g_main_window = main;
    open_sends();
}

int dialog::do_modal() {
    const dialog_template* t = find_dialog_template(m_template_id);
    // Answers -1 without a template, when the dialog is already running, or off the GUI thread.
    if (!t || m_frame || !is_gui_thread()) return -1;
    // Reopens sends, so a main window that is run again accepts them after an earlier end_dialog
    // closed them.
    if (g_main_window == this) open_sends();
    // The active frame, if any, becomes the parent, so nested dialogs stack on the one that opened
    // them.
    dialog_frame* parent = dialog_frame::active();
    m_frame = new dialog_frame(*this, *t, parent);
    // The handle is set before on_init_dialog, so bind and text calls made there can reach the
    // frame.
    m_handle = m_frame->handle();
    on_init_dialog();
    int result = m_frame->run_modal();
    dialog_frame* frame = m_frame;
    // Handle and pointer are cleared before the frame is deleted, so calls made during its
    // teardown find no frame.
    m_handle = 0;
    m_frame = nullptr;
    delete frame;
    return result;
}

void dialog::end_dialog(int result) {
    if (!m_frame) return;
    // The main window's end closes the door at once, even before the toolkit
    // has left the loop, so nothing queued behind the end still runs.
    if (g_main_window == this) close_sends();
    m_frame->end_modal(result);
}

window_handle dialog::handle() const { return m_handle; }

void dialog::on_message(std::uint32_t message, message_handler handler) {
    m_messages[message] = std::move(handler);
}

void dialog::on_command(int id, std::function<void()> handler) {
    m_commands[id] = std::move(handler);
}

void dialog::on_notify(int id, int code, std::function<void()> handler) {
    m_notifications[{id, code}] = std::move(handler);
}

bool dialog::bind(int id, control& member) {
    // Works only while the frame exists, that is during the modal run, and only when the member
    // accepts the found control's kind.
    if (!m_frame) return false;
    control_window* c = m_frame->find_control(id);
    if (!c || !member.accepts(c->kind())) return false;
    member.m_handle = c->handle();
    return true;
}

int dialog::set_icon(int icon_id) {
    if (!m_frame) return -1;
    wxIconBundle icons = load_window_icons(icon_id);
    if (icons.IsEmpty()) return -1;
    m_frame->SetIcons(icons);
    return 0;
}

int dialog::set_window_text(const std::string& text) {
    window_handle h = handle();
    return invoke(h, [&](window_object&) {
        // m_frame is checked inside the lambda because the dialog may have ended since its handle
        // was read.
        if (m_frame) m_frame->SetTitle(from_gbk(text));
    });
}

std::string dialog::window_text() const {
    std::string out;
    invoke(handle(), [&](window_object&) {
        if (m_frame) out = to_gbk(m_frame->GetTitle());
    });
    return out;
}

bool dialog::on_init_dialog() {
    do_data_exchange();
    return true;
}

bool dialog::pre_translate_message(const key_message&) { return false; }

std::intptr_t dialog::window_proc(std::uint32_t message, std::uintptr_t wparam,
                                  std::intptr_t lparam) {
    auto handler = m_messages.find(message);
    // A handler registered for the message wins over all built-in routing, including commands and
    // notifications.
    if (handler != m_messages.end()) return handler->second(wparam, lparam);
    if (message == WM_COMMAND && ((wparam >> 16) & 0xFFFF) == BN_CLICKED) {
        auto command = m_commands.find(static_cast<int>(wparam & 0xFFFF));
        if (command != m_commands.end()) {
            command->second();
            return 0;
        }
    }
    if (message == WM_NOTIFY && lparam) {
        const auto* header = reinterpret_cast<const notify_header*>(lparam);
        auto notification = m_notifications.find({header->id, header->code});
        if (notification != m_notifications.end()) {
            notification->second();
            return 0;
        }
    }
    return default_proc(message, wparam, lparam);
}

std::intptr_t dialog::default_proc(std::uint32_t message, std::uintptr_t wparam,
                                   std::intptr_t lparam) {
    switch (message) {
    // Close becomes a Cancel command that goes back through window_proc, so a WM_COMMAND handler
    // registered with on_message sees it before default_proc ends the dialog.
    case WM_CLOSE: window_proc(WM_COMMAND, IDCANCEL, 0); return 0;
    case WM_COMMAND: {
        int id = static_cast<int>(wparam & 0xFFFF);
        if (id == IDOK || id == IDCANCEL) end_dialog(id);
        return 0;
    }
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before comparing with SC_CLOSE.
        if ((wparam & 0xFFF0) == SC_CLOSE) window_proc(WM_CLOSE, 0, 0);
        return 0;
    case WM_SETTEXT:
        if (m_frame && lparam) m_frame->SetTitle(from_gbk(reinterpret_cast<const char*>(lparam)));
        return 1;
    default: return 0;
    }
}

void dialog::handle_key(const key_message& key, bool& consumed) {
    // consumed starts true and is cleared only when no branch handles the key.
    consumed = true;
    if (pre_translate_message(key)) return;
    if (key.message == WM_SYSKEYDOWN && key.key == VK_SPACE) {
        // Alt+Space opens the system menu at the top-left corner of the client area.
        wxPoint origin = m_frame->ClientToScreen(wxPoint(0, 0));
        m_system_menu.track(*this, origin.x, origin.y);
        return;
    }
    if (key.message == WM_KEYDOWN && key.key == VK_ESCAPE) {
        window_proc(WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (key.message == WM_KEYDOWN && key.key == VK_RETURN) {
        control_window* button = m_frame->focused_control();
        // Return clicks the focused push button, otherwise the default button, and with neither it
        // sends IDOK.
        if (!button || button->kind() != control_kind::push_button) button = m_frame->default_button();
        if (button) {
            std::uintptr_t wparam = static_cast<std::uint16_t>(button->id());
            window_proc(WM_COMMAND, wparam, static_cast<std::intptr_t>(button->handle()));
        } else {
            window_proc(WM_COMMAND, IDOK, 0);
        }
        return;
    }
    consumed = false;
}

}  // namespace window
}  // namespace platform
