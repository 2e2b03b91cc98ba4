#include "platform/window/dialog_frame.h"

#include "platform/window/dialog.h"
#include "platform/window/gbk.h"

#include <wx/dcclient.h>
#include <wx/font.h>

#include <algorithm>

namespace platform {
namespace window {

namespace {
std::vector<dialog_frame*> g_modal_stack;

long frame_style(const dialog_template& t) {
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (t.styles & DS_RESIZABLE) style |= wxRESIZE_BORDER;
    if (t.styles & DS_MINIMIZE_BOX) style |= wxMINIMIZE_BOX;
    return style;
}

unsigned virtual_key(const wxKeyEvent& event) {
    int code = event.GetKeyCode();
    switch (code) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return VK_RETURN;
    case WXK_ESCAPE: return VK_ESCAPE;
    case WXK_SPACE: return VK_SPACE;
    default: break;
    }
    if (code >= 'a' && code <= 'z') return static_cast<unsigned>(code - 'a' + 'A');
    return code > 0 && code < 128 ? static_cast<unsigned>(code) : 0;
}

// Takes the keys while no control has the focus (the focused one was disabled or hidden):
// the platform gives them to the active window then, so its dialog keys still work. It
// lies outside the client area, and Tab never stops on it.
class key_sink : public wxWindow {
public:
    explicit key_sink(wxWindow* parent)
        : wxWindow(parent, wxID_ANY, wxPoint(-16, -16), wxSize(1, 1), wxBORDER_NONE) {}
    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
};
}  // namespace

wxFont dialog_font() {
    // WenQuanYi Micro Hei carries the Chinese glyphs; at 13 pixels its dialog
    // base units are 6 x 13 pixels, those of the platform's 8 point dialog font.
    wxFont font(wxFontInfo(wxSize(0, 13)).FaceName("WenQuanYi Micro Hei"));
    if (!font.IsOk()) font = wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS));
    return font;
}

dialog_frame::dialog_frame(dialog& owner, const dialog_template& t, wxWindow* parent)
    : m_owner(owner) {
    Create(parent, wxID_ANY, from_gbk(t.caption), wxDefaultPosition, wxDefaultSize, frame_style(t));
    SetFont(dialog_font());
    SetClientSize(ConvertDialogToPixels(wxSize(t.width, t.height)));
    // Group boxes first so that they stay behind the controls they frame.
    for (const control_template& c : t.controls)
        if (c.kind == control_kind::group_box)
            m_controls.push_back(std::make_unique<control_window>(c, this, *this));
    for (const control_template& c : t.controls)
        if (c.kind != control_kind::group_box)
            m_controls.push_back(std::make_unique<control_window>(c, this, *this));
    m_key_sink = new key_sink(this);
    Bind(wxEVT_CHAR_HOOK, &dialog_frame::on_char_hook, this);
    Bind(wxEVT_CLOSE_WINDOW, &dialog_frame::on_close_window, this);
    Bind(wxEVT_IDLE, &dialog_frame::on_idle, this);
    Bind(wxEVT_PAINT, &dialog_frame::on_paint, this);
    CentreOnScreen();
}

dialog_frame::~dialog_frame() {
    // Handles go before the widgets, so no send reaches a dying control.
    m_controls.clear();
}

std::intptr_t dialog_frame::window_proc(std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam) {
    return m_owner.window_proc(message, wparam, lparam);
}

control_window* dialog_frame::find_control(int id) const {
    for (const auto& c : m_controls)
        if (c->id() == id && id > 0) return c.get();
    return nullptr;
}

control_window* dialog_frame::focused_control() const {
    wxWindow* focus = wxWindow::FindFocus();
    for (const auto& c : m_controls)
        if (focus && (c->widget() == focus || c->widget()->IsDescendant(focus))) return c.get();
    return nullptr;
}

control_window* dialog_frame::default_button() const {
    for (const auto& c : m_controls)
        if (c->is_default_button()) return c.get();
    return nullptr;
}

int dialog_frame::run_modal() {
    if (m_ended) return m_result;
    g_modal_stack.push_back(this);
    m_in_loop = true;
    int result = ShowModal();
    m_in_loop = false;
    g_modal_stack.erase(std::remove(g_modal_stack.begin(), g_modal_stack.end(), this),
                        g_modal_stack.end());
    return m_ended ? m_result : result;
}

void dialog_frame::end_modal(int result) {
    if (m_ended) return;
    m_ended = true;
    m_result = result;
    if (m_in_loop) EndModal(result);
}

dialog_frame* dialog_frame::active() {
    return g_modal_stack.empty() ? nullptr : g_modal_stack.back();
}

void dialog_frame::on_char_hook(wxKeyEvent& event) {
    key_message key;
    key.message = event.AltDown() ? WM_SYSKEYDOWN : WM_KEYDOWN;
    key.key = virtual_key(event);
    bool consumed = false;
    m_owner.handle_key(key, consumed);
    if (!consumed) event.Skip();
}

void dialog_frame::on_idle(wxIdleEvent& event) {
    event.Skip();
    if (IsActive() && wxWindow::FindFocus() == nullptr) m_key_sink->SetFocus();
}

void dialog_frame::on_paint(wxPaintEvent&) {
    wxPaintDC dc(this);
    // The one-pixel grey line of the platform's list view border.
    dc.SetPen(wxPen(wxColour(0x82, 0x87, 0x90)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    for (const auto& c : m_controls)
        if (c->has_drawn_border()) dc.DrawRectangle(c->border_rect());
}

void dialog_frame::on_close_window(wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    window_proc(WM_CLOSE, 0, 0);
}

}  // namespace window
}  // namespace platform
