/*
 * Builds and drives the toolkit widget behind one dialog control. The constructor converts a
 * control_template's dialog units to pixels, creates the widget for its kind and binds its events.
 * Clicks, double-clicks and right-clicks become notify calls, which reach the owner's window_proc
 * as WM_COMMAND for push buttons and as WM_NOTIFY with a notify_header for other kinds. set_text
 * and text keep m_text beside the widget and, kind by kind, read either the widget or that stored
 * copy.
 */
#include "platform/window/control_window.h"

#include "platform/window/gbk.h"
#include "platform/window/icons.h"
#include "platform/window/list_view.h"
#include "platform/window/open_url.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/generic/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace platform {
namespace window {

namespace {
// Dialog units are converted through the parent window, so the template's layout follows the
// parent's font size.
wxPoint to_pixels(wxWindow* parent, int x, int y) {
    return parent->ConvertDialogToPixels(wxPoint(x, y));
}
wxSize to_pixels(wxWindow* parent, const wxSize& size) {
    return parent->ConvertDialogToPixels(size);
}
}  // namespace

control_window::control_window(const control_template& t, wxWindow* parent, window_object& owner)
    : m_template(t), m_owner(owner), m_text(t.text), m_target(t.target) {
    wxPoint pos = to_pixels(parent, t.x, t.y);
    wxSize size = to_pixels(parent, wxSize(t.width, t.height));
    // Ids of 0 or below become wxID_ANY, so the toolkit picks its own.
    int id = t.id > 0 ? t.id : wxID_ANY;
    switch (t.kind) {
    case control_kind::edit: {
        long style = (t.styles & CS_BORDER) ? wxBORDER_SUNKEN : wxBORDER_NONE;
        m_widget = new wxTextCtrl(parent, id, from_gbk(t.text), pos, size, style);
        break;
    }
    case control_kind::push_button: {
        auto* button = new wxButton(parent, id, from_gbk(t.text), pos, size);
        // A click reaches the owner as BN_CLICKED through notify.
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { notify(BN_CLICKED); });
        if (t.styles & CS_DEFAULT_BUTTON) button->SetDefault();
        m_widget = button;
        break;
    }
    case control_kind::static_text:
        // Created empty and filled by show_static_text, which applies the prefix and wrapping
        // styles; the no-autoresize style keeps the template's size when the label changes.
        m_widget = new wxStaticText(parent, id, wxString(), pos, size,
                                    wxST_NO_AUTORESIZE | wxALIGN_LEFT);
        show_static_text();
        break;
    case control_kind::group_box:
        m_widget = new wxStaticBox(parent, id, from_gbk(t.text), pos, size);
        break;
    case control_kind::list_view: {
        long style = wxBORDER_NONE;
        if (t.styles & CS_SINGLE_SELECTION) style |= wxLC_SINGLE_SEL;
        if (t.styles & CS_BORDER) {
            // The toolkit's list draws no border of its own.
            m_border_rect = wxRect(pos, size);
            // Example: a 100x50 rectangle stays whole in m_border_rect, while the list is placed
            // at pos plus (1,1) with size 98x48, leaving one pixel on each side for the drawn
            // line.
            pos += wxPoint(1, 1);
            size -= wxSize(2, 2);
        }
        auto* list = new list_view(parent, id, pos, size, style);
        // The list's own window gets the mouse; the notification follows once
        // the toolkit has updated the selection.
        wxWindow* area = list->GetMainWindowOfCompositeControl();
        area->Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& event) {
            // Skip lets the toolkit process the click itself, and CallAfter defers the
            // notification until that processing is done.
            event.Skip();
            m_widget->CallAfter([this] { notify(NM_DBLCLK); });
        });
        // As on the platform's list, a right-click selects the row under it.
        area->Bind(wxEVT_RIGHT_DOWN, [list](wxMouseEvent& event) {
            event.Skip();
            int flags = 0;
            // HitTest gives -1 when no row lies under the pointer, so a click on empty space
            // changes no selection.
            long row = list->HitTest(event.GetPosition(), flags);
            if (row >= 0)
                list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        });
        area->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& event) {
            event.Skip();
            m_widget->CallAfter([this] { notify(NM_RCLICK); });
        });
        m_widget = list;
        break;
    }
    case control_kind::hyperlink: {
        wxString label = from_gbk(t.text);
        // An empty label becomes a single space; the URL handed to the toolkit is only a space
        // because the real target is kept in m_target.
        auto* link = new wxGenericHyperlinkCtrl(parent, id, label.empty() ? wxString(" ") : label,
                                                wxString(" "), pos, size,
                                                wxHL_ALIGN_LEFT | wxBORDER_NONE);
        link->SetToolTip(nullptr);
        // The layer opens the target itself; without one a click does nothing.
        link->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
            if (!m_target.empty()) open_url(m_target);
        });
        m_widget = link;
        break;
    }
    case control_kind::icon: {
        // The icon side is the smaller of width and height, capped at 32; a zero or negative side
        // falls back to 32.
        int side = std::min(size.GetWidth(), size.GetHeight());
        if (side > 32) side = 32;
        m_widget = new wxStaticBitmap(parent, id, load_icon_bitmap(t.icon_id, side > 0 ? side : 32),
                                      pos, size);
        break;
    }
    }
}

list_view* control_window::list() const {
    // Only a list_view control answers its widget; every other kind gives nullptr, so callers must
    // check.
    return m_template.kind == control_kind::list_view ? static_cast<list_view*>(m_widget) : nullptr;
}

// Empty unless the constructor set it for a bordered list.
bool control_window::has_drawn_border() const { return !m_border_rect.IsEmpty(); }

bool control_window::is_default_button() const {
    return m_template.kind == control_kind::push_button && (m_template.styles & CS_DEFAULT_BUTTON);
}

void control_window::notify(int code) {
    if (m_template.kind == control_kind::push_button) {
        // The low 16 bits carry the control id and the high 16 bits carry the code, with this
        // control's handle in lparam.
        std::uintptr_t wparam = static_cast<std::uint16_t>(m_template.id) |
                                (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(code)) << 16);
        m_owner.window_proc(WM_COMMAND, wparam, static_cast<std::intptr_t>(handle()));
        return;
    }
    // The header lives on this stack frame, so the owner's procedure may use it only during the
    // call.
    notify_header header;
    header.from = handle();
    header.id = m_template.id;
    header.code = code;
    m_owner.window_proc(WM_NOTIFY, static_cast<std::uintptr_t>(m_template.id),
                        reinterpret_cast<std::intptr_t>(&header));
}

void control_window::show_static_text() {
    auto* label = static_cast<wxStaticText*>(m_widget);
    wxString text = from_gbk(m_text);
    // With CS_NOPREFIX the text is shown unchanged; otherwise SetLabel treats & as a mnemonic
    // marker.
    if (m_template.styles & CS_NOPREFIX)
        label->SetLabelText(text);
    else
        label->SetLabel(text);
    // Wrapping inserts line breaks into the shown label, which is why the unwrapped text is kept
    // in m_text.
    if (m_template.styles & CS_MULTILINE) label->Wrap(label->GetSize().GetWidth());
}

void control_window::set_text(const std::string& gbk) {
    m_text = gbk;
    switch (m_template.kind) {
    case control_kind::static_text: show_static_text(); break;
    // ChangeValue updates an edit without raising a text-changed event.
    case control_kind::edit: static_cast<wxTextCtrl*>(m_widget)->ChangeValue(from_gbk(gbk)); break;
    case control_kind::hyperlink: {
        wxString label = from_gbk(gbk);
        m_widget->SetLabel(label.empty() ? wxString(" ") : label);
        m_widget->Refresh();
        break;
    }
    case control_kind::list_view:
    // Lists and icons show no text; only m_text is updated.
    case control_kind::icon: break;
    default: m_widget->SetLabel(from_gbk(gbk)); break;
    }
}

std::string control_window::text() const {
    switch (m_template.kind) {
    // An edit is read back from its widget because the user may have typed in it; static texts,
    // links, lists and icons answer the stored copy.
    case control_kind::edit: return to_gbk(static_cast<wxTextCtrl*>(m_widget)->GetValue());
    case control_kind::static_text:
    case control_kind::hyperlink:
    case control_kind::list_view:
    case control_kind::icon: return m_text;
    default: return to_gbk(m_widget->GetLabel());
    }
}

std::intptr_t control_window::window_proc(std::uint32_t message, std::uintptr_t,
                                          std::intptr_t lparam) {
    // A WM_SETTEXT with a non-null lparam is taken as a GBK C string; every other message is
    // ignored and answers 0.
    if (message == WM_SETTEXT && lparam) {
        set_text(reinterpret_cast<const char*>(lparam));
        return 1;
    }
    return 0;
}

}  // namespace window
}  // namespace platform
