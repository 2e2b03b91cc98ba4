/*
 * Builds the client's resource script: three dialog templates, the download list's context menu,
 * the application icon at four sizes, and three strings. make_script gathers them, and one static
 * copy is made on the first call to varnex_client_resources. The contact texts from the client
 * settings are read into the templates at that moment. Control, menu and string ids come from
 * resource.h and must match the ids the dialog code binds and loads.
 */
#include "client/resource_script.h"

#include "client/client_settings.h"
#include "client/resource.h"

#include <cstddef>

namespace pw = platform::window;

// The application icon, compiled in from client/res.
extern const unsigned char varnex_icon_256[], varnex_icon_48[], varnex_icon_32[], varnex_icon_16[];
// Each size is the byte count of the icon array with the same name; they are paired in the same
// order in make_script.
extern const std::size_t varnex_icon_256_size, varnex_icon_48_size, varnex_icon_32_size,
    varnex_icon_16_size;

namespace {

using pw::control_kind;

// Template fields in order: id, caption, width, height, style flags, then the controls. Labels,
// the icon and the group boxes carry -1, an id no name in resource.h uses.
pw::dialog_template about_dialog() {
    using namespace varnex_client;
    // The icon control's last field, IDR_MAINFRAME, names icon 128, which make_script registers in
    // script.icons.
    return {IDD_ABOUTBOX,
            "关于 Quenlo客户端",
            279,
            145,
            0,
            {{IDC_BUTTON_CLOSE, control_kind::push_button, "关闭", 222, 124, 50, 14, pw::CS_TABSTOP},
             {IDC_BUTTON_UPDATE_LOG, control_kind::push_button, "更新日志", 170, 124, 50, 14,
              pw::CS_TABSTOP},
             {-1, control_kind::icon, "", 14, 14, 20, 20, 0, "", IDR_MAINFRAME},
             {IDC_STATIC_VERSION, control_kind::static_text, "Quenlo，vx.x.x.x", 42, 14, 179, 8,
              pw::CS_NOPREFIX},
             {-1, control_kind::static_text, publisher_line(), 41, 30, 186, 8},
             {-1, control_kind::static_text,
              "联系QQ：" + contact_qq() + "（欢迎进行使用问题或者意见交流）", 41, 46, 204, 8},
             {-1, control_kind::static_text, "联系E-Mail：", 41, 56, 43, 8},
             {IDC_MFCLINK_EMAIL, control_kind::hyperlink, contact_email(), 84, 55, 112, 14, 0,
              email_url()},
             {-1, control_kind::static_text,
              "软件特点：\n"
              "        1、尽可能全网最完整的开源软件资料库（持续更新中）。\n"
              "        2、支持开源软件代码及多种平台可执行程序/接口库下载。\n"
              "        3、提供环境适配和定制化开发等全方面服务。\n"
              "        4、支持24小时快速响应。",
              41, 73, 224, 45, pw::CS_MULTILINE}}};
}

// Resizable and minimizable. Its list control 1004 is the catalogue list, and the same geometry
// and flags appear in the list benchmark's script.
pw::dialog_template main_dialog() {
    using namespace varnex_client;
    // Each hyperlink's last field is its target. The website link shows the same text it opens.
    // The line at y 38–39 alternates labels and links: text, QQ link, "，电子邮箱：", e-mail link, "。".
    return {IDD_VARNEXCLIENT_DIALOG,
            "Quenlo客户端",
            533,
            291,
            pw::DS_RESIZABLE | pw::DS_MINIMIZE_BOX,
            {{IDC_EDIT_SEARCH, control_kind::edit, "", 162, 88, 189, 14, pw::CS_BORDER | pw::CS_TABSTOP},
             {IDC_BUTTON_SEARCH, control_kind::push_button, "搜索软件", 354, 88, 99, 14, pw::CS_TABSTOP},
             {IDC_BUTTON_ABOUT, control_kind::push_button, "关于...", 422, 270, 50, 14, pw::CS_TABSTOP},
             {IDC_BUTTON_EXIT, control_kind::push_button, "退出", 476, 270, 50, 14, pw::CS_TABSTOP},
             {IDC_MFCLINK_WEBSITE, control_kind::hyperlink, web_site(), 7, 270, 94, 14, 0, web_site()},
             {IDC_MFCLINK_VERSION, control_kind::hyperlink, "当前已经是最新版本！", 113, 270, 182, 14,
              pw::CS_NOPREFIX},
             {IDC_LIST_SOFT, control_kind::list_view, "", 15, 111, 503, 147,
              pw::CS_SINGLE_SELECTION | pw::CS_BORDER | pw::CS_TABSTOP},
             {IDC_MFCLINK_QQ, control_kind::hyperlink, contact_qq(), 236, 38, 46, 14, 0, qq_chat_url()},
             {IDC_MFCLINK_EMAIL, control_kind::hyperlink, contact_email(), 330, 38, 81, 14, 0,
              email_url()},
             {-1, control_kind::group_box, "看这里", 7, 7, 519, 55},
             {-1, control_kind::static_text,
              "我们提供开源软件源代码/可执行程序/接口库等下载、自定义平台环境搭建、适配开发等配套服务。",
              33, 26, 483, 8},
             {-1, control_kind::static_text, "有任何疑问请及时联系我们，感谢您的理解与支持！QQ：", 33,
              39, 204, 8},
             {-1, control_kind::static_text, "，电子邮箱：", 281, 39, 49, 8},
             {-1, control_kind::static_text, "。", 411, 39, 49, 8},
             {IDC_STATIC_LIST, control_kind::group_box, "软件列表", 7, 70, 519, 195},
             {-1, control_kind::static_text, "请输入待查询软件名称：", 72, 90, 89, 8}}};
}

// IDC_STATIC_INFO is multiline and 80 units tall so the joined name, host, time and note text of
// _init_software_info fits. The list below it is the one the right-click menu serves.
pw::dialog_template download_dialog() {
    return {IDD_DIALOG_SOFTWARE_DOWNLOAD,
            "开源软件下载",
            527,
            333,
            0,
            {{-1, control_kind::group_box, "基本信息", 7, 7, 513, 107},
             {IDC_STATIC_INFO, control_kind::static_text, "软件名称：", 25, 25, 478, 80, pw::CS_MULTILINE},
             {IDC_BUTTON_CLOSE, control_kind::push_button, "关闭", 470, 312, 50, 14, pw::CS_TABSTOP},
             {IDC_LIST_DOWNLOAD, control_kind::list_view, "", 14, 144, 499, 156,
              pw::CS_SINGLE_SELECTION | pw::CS_BORDER | pw::CS_TABSTOP},
             {IDC_STATIC_DOWNLOAD, control_kind::group_box, "下载信息（鼠标右键菜单进行下载）", 7, 124,
              513, 182}}};
}

pw::resource_script make_script() {
    pw::resource_script script;
    script.dialogs = {about_dialog(), main_dialog(), download_dialog()};
    // Menu 138 has one popup at position 0 holding the download command; CDlgSoftwareDownload
    // loads exactly that submenu.
    script.menus = {{IDR_MENU_DOWNLOAD, {{"下载列表右键菜单", {{ID_MENU_DOWNLOAD, "点击下载", 0}}}}}};
    // Four sizes of icon 128, largest first.
    script.icons = {{IDR_MAINFRAME,
                     {{varnex_icon_256, varnex_icon_256_size},
                      {varnex_icon_48, varnex_icon_48_size},
                      {varnex_icon_32, varnex_icon_32_size},
                      {varnex_icon_16, varnex_icon_16_size}}}};
    // IDS_APP_TITLE (57344) is the string the client's main loads for the title of every message
    // box.
    script.strings = {{IDS_ABOUTBOX, "&About varnex.client..."},
                      {IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
                      {IDS_APP_TITLE, "Quenlo客户端"}};
    return script;
}

}  // namespace

const pw::resource_script& varnex_client_resources() {
    // A function-local static is initialised once, even if the first calls come from several
    // threads, and the returned reference stays valid until exit.
    static const pw::resource_script script = make_script();
    return script;
}
