// Public: the window layer's handle type and the message, style and result
// numbers the client's dialogs use, named as the dialogs know them.
#pragma once

#include <cstdint>

namespace platform {
namespace window {

// Every dialog and control has a numeric handle, unique for the life of the
// process (never reused), so a stale handle is simply unknown. 0 is no window.
using window_handle = std::uint64_t;

// Messages delivered to a dialog's message map or sent with send_message.
enum : std::uint32_t {
    WM_SETTEXT = 0x000C,     // lparam: const char* GBK text
    WM_CLOSE = 0x0010,
    WM_COPYDATA = 0x004A,    // wparam: sender handle, lparam: copydata*
    WM_NOTIFY = 0x004E,      // lparam: notify_header*
    WM_KEYDOWN = 0x0100,
    WM_SYSKEYDOWN = 0x0104,
    WM_COMMAND = 0x0111,     // wparam: id | code << 16, lparam: control handle
    WM_SYSCOMMAND = 0x0112,  // wparam: command id
    WM_USER = 0x0400,        // first message number free for the program
    WM_APP = 0x8000,
};

// Command ids and message-box answers.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// WM_SYSCOMMAND command that closes the window.
enum : unsigned { SC_CLOSE = 0xF060 };

// Notification codes: BN_CLICKED in WM_COMMAND, the others in WM_NOTIFY.
enum : int { BN_CLICKED = 0, NM_DBLCLK = -3, NM_RCLICK = -5 };

// Virtual key codes of key_message.
enum : unsigned { VK_RETURN = 13, VK_ESCAPE = 27, VK_SPACE = 32 };

// Message box types (combine one button set, one icon, one default button).
enum : unsigned {
    MB_OK = 0x0000,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_DEFBUTTON1 = 0x0000,
    MB_DEFBUTTON2 = 0x0100,
};

// Menu item flags: MF_DISABLED leaves the item drawn normally but makes it
// do nothing when chosen; MF_GRAYED also draws it grey.
enum : unsigned {
    MF_ENABLED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_STRING = 0x0000,
    MF_SEPARATOR = 0x0800,
};

// Flags of send_message_timeout.
enum : unsigned { SMTO_NOTIMEOUTIFNOTHUNG = 0x0008, SMTO_ERRORONEXIT = 0x0020 };

// The block of WM_COPYDATA. Within one process lpData may be null and cbData
// carry a number, as the client does.
struct copydata {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// The block of WM_NOTIFY.
struct notify_header {
    window_handle from = 0;
    int id = 0;
    int code = 0;
};

// A key press as the dialog's key hook sees it: WM_KEYDOWN, or WM_SYSKEYDOWN
// when Alt is held.
struct key_message {
    std::uint32_t message = WM_KEYDOWN;
    unsigned key = 0;  // VK_ code; letters and digits as their upper-case ASCII
};

}  // namespace window
}  // namespace platform
