/*
 * Shows one catalogue entry's description and its downloadable items, and hands the selected
 * item's web address to the browser from a right-click menu. The constructor wires the close
 * button, the menu command and the list's right-click notification to the member handlers.
 * on_init_dialog fills both controls from m_software, which the opener must assign before
 * do_modal. Row r of the list is built from m_software.subitems[r], and OnMenuDownload relies on
 * that to find the address of the selected row.
 */
#include "client/DlgSoftwareDownload.h"

#include "client/client_settings.h"
#include "client/resource.h"
#include "platform/window/message.h"
#include "platform/window/message_box.h"
#include "platform/window/open_url.h"
#include "platform/window/popup_menu.h"

#include <string>

namespace pw = platform::window;

CDlgSoftwareDownload::CDlgSoftwareDownload() : dialog(IDD_DIALOG_SOFTWARE_DOWNLOAD) {
    on_command(IDC_BUTTON_CLOSE, [this] { OnBnClickedButtonClose(); });
    on_command(ID_MENU_DOWNLOAD, [this] { OnMenuDownload(); });
    // A right-click on the download list opens the context menu; its download command then arrives
    // through the ID_MENU_DOWNLOAD handler above.
    on_notify(IDC_LIST_DOWNLOAD, pw::NM_RCLICK, [this] { OnNMRClickListDownload(); });
}

CDlgSoftwareDownload::~CDlgSoftwareDownload() = default;

void CDlgSoftwareDownload::do_data_exchange() {
    bind(IDC_STATIC_INFO, m_static_info);
    bind(IDC_LIST_DOWNLOAD, m_list_download);
    bind(IDC_STATIC_DOWNLOAD, m_static_download);
}

bool CDlgSoftwareDownload::on_init_dialog() {
    dialog::on_init_dialog();
    _init_software_info();
    return true;
}

// Returning true for an Escape or Return key-down stops those keys here, before the dialog's own
// handling; every other key goes to the base class.
bool CDlgSoftwareDownload::pre_translate_message(const pw::key_message& key) {
    if (key.message == pw::WM_KEYDOWN && (key.key == pw::VK_ESCAPE || key.key == pw::VK_RETURN))
        return true;
    return dialog::pre_translate_message(key);
}

void CDlgSoftwareDownload::_init_software_info() {
    // Joined rather than formatted into a bounded buffer, so a long note is shown whole.
    m_static_info.set_text("软件名称：" + m_software.name + "\n\n官网地址：" + m_software.host +
                           "\n\n更新时间：" + m_software.updatetm + "\n\n软件说明：" + m_software.note);

    while (m_list_download.column_count() > 0) m_list_download.delete_column(0);
    // Full-row selection lets a right-click anywhere on a row select that row, and the menu
    // handlers read only the selection.
    m_list_download.set_extended_style(pw::LVS_EX_GRIDLINES | pw::LVS_EX_FULLROWSELECT);
    struct column {
        const char* heading;
        int width;
    };
    // Eight columns at indexes 0 to 7, in the same order as the set_item_text calls below. Column
    // 0 holds the row number and column 7 the item's note.
    static const column columns[] = {{"序号", 40},     {"软件版本", 80}, {"发布时间", 80},
                                     {"软件名称", 220}, {"软件类型", 60}, {"适用平台", 100},
                                     {"软件大小", 80}, {"下载说明", 500}};
    int index = 0;
    for (const column& c : columns) m_list_download.insert_column(index++, c.heading, pw::LVCFMT_LEFT, c.width);

    // The list is emptied first, so the rows start at index 0 and line up with the indexes of
    // m_software.subitems.
    m_list_download.delete_all_items();
    int row = 0;
    for (const wyxproduct::software_subitem& item : m_software.subitems) {
        // Row numbers are 1-based for display: the first subitem is row 0 and shows "1".
        m_list_download.insert_item(row, std::to_string(row + 1));
        m_list_download.set_item_text(row, 1, item.version);
        m_list_download.set_item_text(row, 2, item.publishtm);
        m_list_download.set_item_text(row, 3, item.name);
        m_list_download.set_item_text(row, 4, item.type);
        m_list_download.set_item_text(row, 5, item.platform);
        m_list_download.set_item_text(row, 6, item.size);
        m_list_download.set_item_text(row, 7, item.note);
        ++row;
    }
}

void CDlgSoftwareDownload::OnNMRClickListDownload() {
    pw::popup_menu menu;
    // Takes submenu 0 of the menu resource. If the menu cannot be loaded, the right-click does
    // nothing.
    if (!pw::popup_menu::load(IDR_MENU_DOWNLOAD, 0, menu)) return;
    // With no row selected, the download entry is shown but disabled.
    if (m_list_download.selected_item() < 0) menu.enable_item(ID_MENU_DOWNLOAD, pw::MF_BYCOMMAND | pw::MF_DISABLED);
    pw::point at = pw::cursor_pos();
    menu.track(*this, at.x, at.y);
}

void CDlgSoftwareDownload::OnMenuDownload() {
    int row = m_list_download.selected_item();
    // A negative row means nothing is selected. The size check keeps the index inside subitems
    // even if the list held more rows than subitems.
    if (row < 0 || static_cast<std::size_t>(row) >= m_software.subitems.size()) return;
    const std::string& url = m_software.subitems[row].url;
    // An item with an empty address gets an information box in place of a download.
    if (url.empty()) {
        pw::message_box("当前软件需要付费下载，有需要可以电子邮件联系，感谢您的理解与支持！",
                        pw::MB_OK | pw::MB_ICONINFORMATION);
        return;
    }
    if (varnex_client::is_web_url(url)) pw::open_url(url);
}

// Sends WM_CLOSE, so the button closes the dialog by the same path as the window's own close box.
void CDlgSoftwareDownload::OnBnClickedButtonClose() { pw::send_message(handle(), pw::WM_CLOSE, 0, 0); }
