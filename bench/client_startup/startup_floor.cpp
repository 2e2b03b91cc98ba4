// The floor of the client's start-up: a program with nothing but the toolkit, showing one
// modal dialog with a report list, of the size and title given, in the dialog font the
// client uses. The start-up bench times exec -> title for it beside the client.
//
//   client_startup_floor <client width> <client height> <title, UTF-8>
//
// It includes the toolkit directly, as the client's window layer does, and nothing else of
// the project.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/listctrl.h>

#include <cstdio>
#include <cstdlib>

namespace {

class floor_app : public wxApp {
public:
    bool OnInit() override {
        if (argc != 4) {
            std::fprintf(stderr, "usage: client_startup_floor <width> <height> <title>\n");
            return false;
        }
        const int width = std::atoi(argv[1].utf8_str());
        const int height = std::atoi(argv[2].utf8_str());
        if (width <= 0 || height <= 0) {
            std::fprintf(stderr, "width and height must be positive\n");
            return false;
        }
        wxDialog dialog(nullptr, wxID_ANY, argv[3], wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX);
        wxFont font(wxFontInfo(wxSize(0, 13)).FaceName("WenQuanYi Micro Hei"));
        if (font.IsOk()) dialog.SetFont(font);
        dialog.SetClientSize(width, height);
        auto* list = new wxListCtrl(&dialog, wxID_ANY, wxPoint(10, 120), wxSize(width - 20, height - 170),
                                    wxLC_REPORT);
        list->AppendColumn(wxString::FromUTF8(u8"序号"), wxLIST_FORMAT_LEFT, 40);
        list->AppendColumn(wxString::FromUTF8(u8"软件名称"), wxLIST_FORMAT_LEFT, 150);
        list->AppendColumn(wxString::FromUTF8(u8"更新时间"), wxLIST_FORMAT_LEFT, 100);
        list->AppendColumn(wxString::FromUTF8(u8"软件说明"), wxLIST_FORMAT_LEFT, 400);
        dialog.CentreOnScreen();
        dialog.ShowModal();
        // No main loop after the dialog: the program ends.
        return false;
    }
};

}  // namespace

wxIMPLEMENT_APP(floor_app);
