/*
 * Builds and runs a modal message box from an MB_ type word: the low four bits choose OK or Yes/No
 * buttons, the next four the icon, the next four the default button. message_box puts a
 * message_box_frame on the stack and runs its modal loop, which the button, key and close handlers
 * end with EndModal; ShowModal returns that answer.
 */
#include "platform/window/message_box.h"

#include "platform/window/app.h"
#include "platform/window/dialog_frame.h"
#include "platform/window/gbk.h"
#include "platform/window/message.h"
#include "platform/window/window_types.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace platform {
namespace window {

namespace {

class message_box_frame : public wxDialog {
public:
    message_box_frame(wxWindow* parent, const std::string& text, unsigned type)
        : m_yes_no((type & 0x0F) == MB_YESNO) {
        long style = wxCAPTION | wxSYSTEM_MENU;
        if (!m_yes_no) style |= wxCLOSE_BOX;
        Create(parent, wxID_ANY, from_gbk(app_title()), wxDefaultPosition, wxDefaultSize, style);
        SetFont(dialog_font());

        auto* body = new wxBoxSizer(wxHORIZONTAL);
        wxArtID art;
        switch (type & 0xF0) {
        case MB_ICONERROR: art = wxART_ERROR; break;
        case MB_ICONWARNING: art = wxART_WARNING; break;
        case MB_ICONQUESTION: art = wxART_QUESTION; break;
        case MB_ICONINFORMATION: art = wxART_INFORMATION; break;
        default: break;
        }
        // With no icon bits, or a value the switch does not know, art stays empty and the body
        // holds only the text.
        if (!art.empty())
            body->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)),
                      0, wxALL | wxALIGN_TOP, 12);
        auto* label = new wxStaticText(this, wxID_ANY, wxString());
        label->SetLabelText(from_gbk(text));
        // Wrapping at 220 dialog units converted to pixels keeps the line width in step with the
        // dialog font set above.
        label->Wrap(ConvertDialogToPixels(wxSize(220, 0)).GetWidth());
        body->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 12);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        wxSize button_size = ConvertDialogToPixels(wxSize(50, 14));
        if (m_yes_no) {
            add_button(buttons, "是(&Y)", IDYES, 'Y', button_size);
            add_button(buttons, "否(&N)", IDNO, 'N', button_size);
        } else {
            add_button(buttons, "确定", IDOK, 0, button_size);
        }
        auto* all = new wxBoxSizer(wxVERTICAL);
        all->Add(body, 1, wxEXPAND);
        all->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        // The dialog is fitted to its sizers before centring, so CentreOnParent works with the
        // final size.
        SetSizerAndFit(all);
        CentreOnParent();

        // MB_DEFBUTTON2 only counts with two buttons, so an OK box with it keeps its one button as
        // default; at least one button is always added, so index 0 exists.
        int default_index = (type & 0xF00) == MB_DEFBUTTON2 && m_buttons.size() > 1 ? 1 : 0;
        m_buttons[default_index]->SetDefault();
        m_buttons[default_index]->SetFocus();

        Bind(wxEVT_CHAR_HOOK, &message_box_frame::on_char_hook, this);
        Bind(wxEVT_CLOSE_WINDOW, &message_box_frame::on_close_window, this);
    }

private:
    // mnemonic: the letter (upper case) that answers with the button, alone or with Alt.
    void add_button(wxBoxSizer* sizer, const char* gbk_label, int answer, int mnemonic, const wxSize& size) {
        auto* button = new wxButton(this, wxID_ANY, from_gbk(gbk_label), wxDefaultPosition, size);
        button->Bind(wxEVT_BUTTON, [this, answer](wxCommandEvent&) { EndModal(answer); });
        sizer->Add(button, 0, wxLEFT, 6);
        m_buttons.push_back(button);
        m_answers.push_back(answer);
        m_mnemonics.push_back(mnemonic);
    }

    void on_char_hook(wxKeyEvent& event) {
        int code = event.GetKeyCode();
        // A button's letter answers with it, alone or with Alt, in either case.
        int letter = code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code;
        // With Ctrl or Meta held a letter is not a mnemonic and falls through to the keys below;
        // the OK button's mnemonic is 0 and never matches.
        if (!event.ControlDown() && !event.MetaDown())
            for (size_t i = 0; i < m_buttons.size(); ++i)
                if (m_mnemonics[i] != 0 && letter == m_mnemonics[i]) {
                    EndModal(m_answers[i]);
                    return;
                }
        if (code == WXK_ESCAPE) {
            // An OK box answers Escape with OK; a Yes/No box has no answer for it.
            if (!m_yes_no) EndModal(IDOK);
            return;
        }
        // Enter answers with the focused button, or with the first button when focus is elsewhere,
        // which need not be the default one.
        if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
            wxWindow* focus = wxWindow::FindFocus();
            for (size_t i = 0; i < m_buttons.size(); ++i)
                if (m_buttons[i] == focus) {
                    EndModal(m_answers[i]);
                    return;
                }
            EndModal(m_answers[0]);
            return;
        }
        event.Skip();
    }

    void on_close_window(wxCloseEvent& event) {
        // Vetoing keeps the close from destroying the dialog; a Yes/No box then stays open until a
        // button answers.
        if (event.CanVeto()) event.Veto();
        if (!m_yes_no) EndModal(IDOK);
    }

    bool m_yes_no;
    std::vector<wxButton*> m_buttons;
    std::vector<int> m_answers;
    std::vector<int> m_mnemonics;
};

}  // namespace

int message_box(const std::string& text, unsigned type) {
    // Off the GUI thread no box is shown, and 0 is none of the answers IDOK, IDYES or IDNO.
    if (!is_gui_thread()) return 0;
    message_box_frame box(dialog_frame::active(), text, type);
    return box.ShowModal();
}

}  // namespace window
}  // namespace platform
