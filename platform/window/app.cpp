#include "platform/window/app.h"

#include "platform/window/gbk.h"
#include "platform/window/gui_thread.h"
#include "platform/window/toolkit_environment.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <clocale>
#include <cstdio>

namespace platform {
namespace window {

namespace {

std::string g_title;

// A toolkit assertion is reported on standard error, never as a dialog of its
// own that would stop the program's modal loops.
void report_assertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                      const wxString& message) {
    std::fprintf(stderr, "toolkit assertion %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 function.utf8_str().data(), condition.utf8_str().data(), message.utf8_str().data());
}

class layer_app : public wxApp {
public:
    layer_app(const app_settings& settings, const std::function<int()>& body)
        : m_settings(settings), m_body(body) {}

    // No command line of our own to parse and no main window: OnRun does the work.
    bool OnInit() override {
        wxSetAssertHandler(report_assertion);
        std::setlocale(LC_ALL, "");
        std::setlocale(LC_NUMERIC, "C");
        if (!m_settings.app_name.empty()) SetAppName(m_settings.app_name);
        if (!m_settings.vendor_name.empty()) SetVendorName(from_gbk(m_settings.vendor_name));
        if (!m_settings.title.empty()) SetAppDisplayName(from_gbk(m_settings.title));
        SetExitOnFrameDelete(false);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        return true;
    }

    int OnRun() override {
        become_gui_thread();
        int status = m_body();
        leave_gui_thread();
        return status;
    }

private:
    app_settings m_settings;
    std::function<int()> m_body;
};

}  // namespace

int run_app(int argc, char** argv, const app_settings& settings, const std::function<int()>& body) {
    g_title = settings.title;
    set_toolkit_environment();
    wxApp::SetInstance(new layer_app(settings, body));
    return wxEntry(argc, argv);
}

const std::string& app_title() { return g_title; }

}  // namespace window
}  // namespace platform
