/*
 * Tests the software download dialog against one fixed catalogue entry. Its five items carry
 * different kinds of address: none, a local path, an option-like string, a file URL and an http
 * URL. Each test fills m_software before drive opens the dialog and reads controls on the GUI
 * thread through on_gui. Outside effects are observed through xdotool, screenshots and a
 * url_recorder that stands in for xdg-open.
 */
#include "client/DlgSoftwareDownload.h"

#include "client/resource.h"
#include "client_test_env.h"
#include "platform/window/list_control.h"
#include "platform/window/message.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace pw = platform::window;
using client_test::on_gui;

namespace {

// All fields except url and note are the same for every item; note is the name with a prefix, so
// rows can be told apart.
wyxproduct::software_subitem item(const std::string& name, const std::string& url) {
    wyxproduct::software_subitem s;
    s.type = "源码";
    s.name = name;
    s.version = "1.3";
    s.publishtm = "2023-08-18";
    s.platform = "全平台";
    s.size = "1.4MB";
    s.url = url;
    s.note = "说明" + name;
    return s;
}

wyxproduct::software_item entry() {
    wyxproduct::software_item e;
    e.name = "zlib";
    e.host = "https://zlib.net/";
    e.updatetm = "2023-08-18";
    e.note = "一个免费、通用的无损数据压缩库。";
    // The tests depend on this order: row 0 is the paid item and only row 4 holds a web address.
    e.subitems = {item("paid.zip", ""), item("local", "/etc/passwd"), item("option", "-x http://a/"),
                  item("file", "file:///etc/passwd"), item("zlib-1.3.tar.gz", "http://127.0.0.1/zlib-1.3.tar.gz")};
    return e;
}

using download_dialog = client_test::driven<CDlgSoftwareDownload>;

TEST(DownloadDialog, InfoTextAndItems) {
    download_dialog dlg;
    dlg.m_software = entry();
    client_test::drive(dlg, [&] {
        pw::control info;
        pw::list_control list;
        std::string caption;
        on_gui(dlg, [&] {
            dlg.bind(IDC_STATIC_INFO, info);
            dlg.bind(IDC_LIST_DOWNLOAD, list);
            caption = dlg.window_text();
        });
        EXPECT_EQ(caption, "开源软件下载");
        EXPECT_EQ(info.text(),
                  "软件名称：zlib\n\n官网地址：https://zlib.net/\n\n更新时间：2023-08-18\n\n软件说明："
                  "一个免费、通用的无损数据压缩库。");
        EXPECT_EQ(list.column_count(), 8);
        ASSERT_EQ(list.item_count(), 5);
        // The first column is the row's 1-based number, so row 4 shows "5"; the other columns
        // follow the item's fields.
        const std::vector<std::string> row4 = {"5",      "1.3",   "2023-08-18", "zlib-1.3.tar.gz",
                                               "源码", "全平台", "1.4MB",      "说明zlib-1.3.tar.gz"};
        for (int column = 0; column < 8; ++column) EXPECT_EQ(list.item_text(4, column), row4[column]);
        EXPECT_EQ(list.item_text(0, 0), "1");
        EXPECT_TRUE(client_test::screenshot("download_dialog"));
    });
}

TEST(DownloadDialog, LongNoteIsShownWhole) {
    download_dialog dlg;
    dlg.m_software = entry();
    dlg.m_software.note.assign(3000, 'n');
    dlg.m_software.subitems.clear();
    client_test::drive(dlg, [&] {
        pw::control info;
        pw::list_control list;
        on_gui(dlg, [&] {
            dlg.bind(IDC_STATIC_INFO, info);
            dlg.bind(IDC_LIST_DOWNLOAD, list);
        });
        std::string text = info.text();
        // Compares byte lengths: the info text must be the fixed prefix plus all 3000 note bytes,
        // so nothing is cut.
        EXPECT_EQ(text.size(), std::string("软件名称：zlib\n\n官网地址：https://zlib.net/\n\n更新时间：2023-08-18\n\n软件说明：").size() + 3000);
        EXPECT_EQ(list.item_count(), 0);
        EXPECT_EQ(list.column_count(), 8);
    });
}

// Only http:// and https:// addresses reach the browser; an item without one is a paid download.
TEST(DownloadDialog, MenuCommandHandsOnlyWebAddressesToTheBrowser) {
    client_test::url_recorder recorder;
    ASSERT_TRUE(recorder.ready());
    download_dialog dlg;
    dlg.m_software = entry();
    client_test::drive(dlg, [&] {
        pw::list_control list;
        on_gui(dlg, [&] { dlg.bind(IDC_LIST_DOWNLOAD, list); });

        // No selection: nothing.
        on_gui(dlg, [&] { dlg.OnMenuDownload(); });

        // The paid-download notice, then nothing opened.
        list.select_item(0);
        // Sent from its own thread because the notice is modal and the send returns only after the
        // notice is answered.
        std::thread chooser([&] { pw::send_message(dlg.handle(), pw::WM_COMMAND, ID_MENU_DOWNLOAD, 0); });
        // The pattern is anchored at both ends, so the main window's longer title cannot match.
        std::string box = client_test::find_window("^" + client_test::utf8("Quenlo客户端") + "$");
        EXPECT_FALSE(box.empty()) << "no paid-download notice";
        EXPECT_TRUE(client_test::screenshot("paid_download_notice"));
        client_test::press_key(box, "Return");
        chooser.join();

        // Rows 1 to 3 hold a path, an option-like string and a file URL, none of which may reach
        // xdg-open; row 4 must.
        for (int row : {1, 2, 3, 4}) {
            list.select_item(row);
            on_gui(dlg, [&] { dlg.OnMenuDownload(); });
        }
    });
    // Only the last item's address came through, once, as one argument.
    std::vector<std::string> lines = recorder.wait_lines(1);
    // Waiting after the first line lets a late second launch show up in the second read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lines = recorder.wait_lines(1);
    EXPECT_EQ(lines, (std::vector<std::string>{"http://127.0.0.1/zlib-1.3.tar.gz"}));
}

// The right-click menu: its command is inert without a selection and acts on the selected row.
TEST(DownloadDialog, RightClickMenuActsOnTheSelectedRowOnly) {
    download_dialog dlg;
    dlg.m_software = entry();
    client_test::drive(dlg, [&] {
        std::string window = client_test::find_window("^" + client_test::utf8("开源软件下载") + "$");
        ASSERT_FALSE(window.empty());
        pw::list_control list;
        on_gui(dlg, [&] { dlg.bind(IDC_LIST_DOWNLOAD, list); });
        auto choose_from_menu = [&](bool expect_notice) {
            std::atomic<bool> clicked{false};
            // The right-click runs on a helper thread because the handler stays inside the menu's
            // loop until a command is chosen.
            std::thread clicker([&] {
                on_gui(dlg, [&] {
                    clicked = true;
                    dlg.OnNMRClickListDownload();
                });
            });
            EXPECT_TRUE(test_support::wait_until([&] { return clicked.load(); }));
            // The handler is showing the menu now, so this runs inside the menu's own
            // loop: only once the menu is up and holds the keyboard.
            on_gui(dlg, [] {});
            // Down then Return selects and runs the menu's command.
            client_test::type_keys({"Down", "Return"});
            std::string box = client_test::find_window("^" + client_test::utf8("Quenlo客户端") + "$",
                                                       std::chrono::milliseconds(expect_notice ? 10000 : 1500));
            EXPECT_EQ(!box.empty(), expect_notice);
            if (!box.empty()) client_test::press_key(box, "Return");
            clicker.join();
        };
        client_test::xdotool_mousemove_into(window);
        choose_from_menu(false);  // nothing selected: the command does nothing
        list.select_item(0);      // the paid item
        choose_from_menu(true);
    });
}

TEST(DownloadDialog, EscapeAndEnterKeepItCloseButtonClosesIt) {
    download_dialog dlg;
    dlg.m_software = entry();
    client_test::drive(dlg, [&] {
        std::string window = client_test::find_window("^" + client_test::utf8("开源软件下载") + "$");
        ASSERT_FALSE(window.empty());
        client_test::press_key(window, "Escape");
        client_test::press_key(window, "Return");
        // Gives both keys time to take effect before checking that the dialog is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_NE(dlg.handle(), 0u);
        on_gui(dlg, [&] { dlg.OnBnClickedButtonClose(); });
        // A handle of 0 shows that the dialog has ended.
        EXPECT_TRUE(test_support::wait_until([&] { return dlg.handle() == 0; }, std::chrono::seconds(5)));
    });
}

}  // namespace
