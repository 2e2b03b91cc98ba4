#include "client/varnex.client.h"

#include "client/resource_script.h"
#include "client/varnex.clientDlg.h"
#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "platform/crash/crash_filter.h"
#include "platform/os/executable_path.h"
#include "platform/window/app.h"
#include "platform/window/dialog.h"
#include "platform/window/message_box.h"
#include "platform/window/resources.h"
#include "platform/window/window_types.h"
#include "util/util_env.h"
#include "util/util_netsrv.h"
#include "wyxfile/wyxfile.h"
#include "wyxnetsrv/wyxnetsrv.h"

#include <string>

namespace pw = platform::window;

CvarnexclientApp theApp;

const char* const CvarnexclientApp::k_single_instance_name = "varnex.client.instance";

namespace {

// The string of the application title, the caption of every message box.
constexpr int k_app_title_string = 57344;
// Names the per-user settings of the program, as the window framework's registry key did.
const char* const k_settings_vendor = "Local AppWizard-Generated Applications";
const char* const k_app_name = "varnex.client";

void warn(const char* text) { pw::message_box(text, pw::MB_OK | pw::MB_ICONEXCLAMATION); }

// The program that shows a crash's message box, beside the client's executable.
int install_crash_message() {
    std::string program;
    if (platform::executable_path(program) != 0) return -1;
    program.erase(program.rfind('/') + 1);
    program += "varnex.client.crash_message";
    return platform::set_crash_message_program(program.c_str(), pw::app_title().c_str());
}

}  // namespace

bool CvarnexclientApp::InitInstance() {
    // Nothing is logged before _init has switched logging on: what fails here is kept
    // and logged once it is.
    bool crash_filter_failed = platform::install_crash_filter("vvarnex.client") != 0;
    bool crash_message_failed = install_crash_message() != 0;

    switch (m_single_instance.acquire(k_single_instance_name)) {
    case platform::single_instance::result::acquired:
        break;
    case platform::single_instance::result::already_running:
        warn("软件已经在运行，请勿重复运行多个软件实例！");
        return false;
    case platform::single_instance::result::failed:
        // Without the lock the program still starts, as it does when the platform cannot
        // create its single-instance object.
        break;
    }

    int init_result = _init();
    if (crash_filter_failed)
        WYXLOG_FLUSH("platform::install_crash_filter failed");
    if (crash_message_failed)
        WYXLOG_FLUSH("install_crash_message failed");
    if (!m_single_instance.held())
        WYXLOG_FLUSH("m_single_instance.acquire failed: %s", m_single_instance.error().c_str());
    if (init_result != 0) {
        WYXLOG_FLUSH("this->_init failed");
        return false;
    }

    {
        CvarnexclientDlg dlg;
        pw::dialog::set_main_window(&dlg);
        dlg.do_modal();
        m_main_dialog_ran = true;
        // The dialog's loop has ended, so every send to it from a worker fails at once:
        // the teardown joins the workers without waiting on the GUI, and no request
        // callback outlives the dialog's catalogues.
        wyxcppnet::wyxnetsrv::destroy();
    }
    return false;
}

int CvarnexclientApp::_init() {
    if (wyxproduct::util_env::init(k_app_name) != 0) {
        WYXLOG("util_env::init failed");
        warn("软件环境初始化失败，请联系我们进行处理，感谢您的支持！");
        return -1;
    }

    std::string version;
    if (wyxcppbase::wyxfile::version(wyxcppbase::wyxfile::module_file_name(), version) != 0) {
        WYXLOG("wyxfile::version failed");
        warn("获取软件版本信息失败，请联系我们进行处理，感谢您的支持！");
        return -1;
    }
    wyxcppbase::env_set("app.current.version", version);
    wyxcppbase::env_set("nsid.mng.http", "nsid.mng.http");

    if (wyxproduct::util_netsrv::service_start(wyxcppbase::env_get("nsid.mng.http"),
                                             wyxcppnet::session_callback()) != 0) {
        WYXLOG("util_netsrv::service_start failed");
        warn("初始化网络服务失败，请联系我们进行处理，感谢您的支持！");
        return -1;
    }
    return 0;
}

int CvarnexclientApp::ExitInstance() {
    // Whatever a start that failed half-way registered; nothing after a normal run.
    wyxcppnet::wyxnetsrv::destroy();
    wyxcppbase::wyxlog::release_context();
    platform::set_crash_dump_prefix(nullptr);
    m_single_instance.release();
    return m_main_dialog_ran ? 0 : 1;
}

int main(int argc, char** argv) {
    pw::set_resources(&varnex_client_resources());
    pw::app_settings settings;
    settings.app_name = k_app_name;
    settings.vendor_name = k_settings_vendor;
    settings.title = pw::load_string(k_app_title_string);
    return pw::run_app(argc, argv, settings, [] {
        theApp.InitInstance();
        return theApp.ExitInstance();
    });
}
