/*
 * Tests the client's main dialog and its about box. main_dialog records entries instead of opening
 * the download dialog, so a test can check what would have opened. controls binds the dialog's
 * controls once on the GUI thread and then reads them from the driving thread. Catalogue, entry
 * and version replies are delivered by calling the dialog's callbacks on a worker thread with a
 * finished_session that holds the body. SetUp puts a fixed version into the environment, which the
 * captions and the version comparison use; most tests run several cases on one dialog, so case
 * order matters.
 */
#include "client/varnex.clientDlg.h"

#include "client/client_settings.h"
#include "client/resource.h"
#include "client_test_env.h"
#include "log/wyxenv.h"
#include "platform/window/hyperlink_control.h"
#include "platform/window/list_control.h"
#include "platform/window/message.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw = platform::window;
using client_test::finished_session;
using client_test::on_gui;

namespace {

// The expected captions and the "equal" version case depend on this exact string.
const char* const k_version = "1.0.2023.813";

struct entry_fields {
    std::string name, host, updatetm, note;
};

const std::vector<entry_fields> k_entries = {
    {"zlib", "https://zlib.net/", "2023-08-01", "压缩库"},
    {"ABC", "http://abc.example/", "2023-08-02", "大写名称"},
    {"nginx", "https://nginx.org/", "2023-08-03", "网页服务器"},
    {"中文输入法", "http://ime.example/", "2023-08-04", "中文名称"},
    {"libpng", "http://libpng.org/", "2023-08-05", "图片库"},
};

// Values are inserted unescaped, so entries must contain no quote, ampersand or angle bracket.
std::string catalogue_document(const std::vector<entry_fields>& entries, const std::string& updatetm) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n  <basic updatetm=\"" +
                      updatetm + "\"/>\n";
    for (const auto& e : entries)
        xml += "  <item name=\"" + e.name + "\" host=\"" + e.host + "\" updatetm=\"" + e.updatetm +
               "\" note=\"" + e.note + "\"/>\n";
    return xml + "</varnex.software>\n";
}

// The second subitem has no url, size or note, yet an entry built from this document still counts
// 2 subitems.
const char* const k_items_document =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
    "  <subitem name=\"zlib-1.3.tar.gz\" version=\"1.3\" publishtm=\"2023-08-18\" type=\"源码\" "
    "platform=\"全平台\" size=\"1.4MB\" url=\"https://zlib.net/zlib-1.3.tar.gz\" note=\"源代码\"/>\n"
    "  <subitem name=\"zlib-win64.zip\" version=\"1.3\" publishtm=\"2023-08-18\" type=\"库\" "
    "platform=\"Windows\"/>\n"
    "</varnex.software>\n";

// The main dialog with its download dialog replaced by a record of what would be opened.
class main_dialog : public client_test::driven<CvarnexclientDlg> {
public:
    struct opened {
        std::string name;
        std::size_t subitems;
    };
    // Returns a copy under the lock, because the record is written on the GUI thread and read from
    // the driving thread.
    std::vector<opened> opened_entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

protected:
    // Stands in for the real download dialog: nothing opens, and only the call's name and subitem
    // count are recorded.
    void _open_software_download(const wyxproduct::software_item& entry) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.push_back({entry.name, entry.subitems.size()});
    }

private:
    std::mutex m_mutex;
    std::vector<opened> m_opened;
};

// Reads the dialog's controls through the window layer, from the driving thread.
struct controls {
    pw::list_control list;
    pw::hyperlink_control version_link;
    pw::control group, search_edit, search_button;

    explicit controls(main_dialog& dlg) {
        on_gui(dlg, [&] {
            dlg.bind(IDC_LIST_SOFT, list);
            dlg.bind(IDC_MFCLINK_VERSION, version_link);
            dlg.bind(IDC_STATIC_LIST, group);
            dlg.bind(IDC_EDIT_SEARCH, search_edit);
            dlg.bind(IDC_BUTTON_SEARCH, search_button);
        });
    }
    // Reads column c of every row, in row order.
    std::vector<std::string> column(int c) const {
        std::vector<std::string> texts;
        for (int row = 0; row < list.item_count(); ++row) texts.push_back(list.item_text(row, c));
        return texts;
    }
};

class MainDialog : public testing::Test {
protected:
    void SetUp() override {
        wyxcppbase::env_set("app.current.version", k_version);
    }

    // Delivers a catalogue as the catalogue request's callback does, on a worker thread.
    static void deliver_catalogue(main_dialog& dlg, const std::string& document, std::int32_t errcode = 0) {
        // The worker is joined before session goes out of scope; the same session is passed as
        // both arguments.
        finished_session session(document, errcode);
        std::thread worker([&] { dlg._check_software_update_callback(session.get(), session.get()); });
        worker.join();
    }

    static void search(main_dialog& dlg, controls& c, const std::string& text) {
        c.search_edit.set_text(text);
        on_gui(dlg, [&] { dlg.OnBnClickedButtonSearch(); });
    }
};

// The summary carries the catalogue's update time and its count of five entries.
const char* const k_summary = "软件列表（最近更新时间：2023-08-13 10:00:00，已收录 5 个软件）";

TEST_F(MainDialog, CatalogueFillsTheListAndTheSummary) {
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        controls c(dlg);
        std::string caption;
        std::vector<pw::menu_item_template> system_items;
        on_gui(dlg, [&] {
            caption = dlg.window_text();
            system_items = dlg.system_menu().items();
        });
        EXPECT_EQ(caption, "Quenlo客户端，v1.0.2023.813");
        ASSERT_GE(system_items.size(), 2u);
        // The second-to-last system menu item must be a separator and the last one the About item.
        EXPECT_EQ(system_items[system_items.size() - 2].flags & pw::MF_SEPARATOR, pw::MF_SEPARATOR);
        EXPECT_EQ(system_items.back().id, IDM_ABOUTBOX);
        EXPECT_EQ(system_items.back().text, "&About varnex.client...");
        EXPECT_EQ(wyxcppbase::env_get("main.windows.handle"), std::to_string(dlg.handle()));
        EXPECT_EQ(c.list.column_count(), 4);
        // No network service in this process: the version check cannot start.
        EXPECT_EQ(c.version_link.text(), "检测新版本失败，请确认网络是否正常！");
        EXPECT_EQ(c.group.text(), "软件列表");

        deliver_catalogue(dlg, catalogue_document(k_entries, "2023-08-13 10:00:00"));
        ASSERT_EQ(c.list.item_count(), 5);
        // Rows keep document order and are numbered from 1; names are not sorted, so ABC stays
        // second.
        EXPECT_EQ(c.column(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
        EXPECT_EQ(c.column(1), (std::vector<std::string>{"zlib", "ABC", "nginx", "中文输入法", "libpng"}));
        EXPECT_EQ(c.list.item_text(3, 2), "2023-08-04");
        EXPECT_EQ(c.list.item_text(3, 3), "中文名称");
        EXPECT_EQ(c.group.text(), k_summary);
        EXPECT_EQ(dlg.software_all().items.size(), 5u);
        EXPECT_EQ(dlg.software_all().updatetm, "2023-08-13 10:00:00");
        EXPECT_TRUE(client_test::screenshot("main_dialog"));
    });
}

TEST_F(MainDialog, FailedCatalogueLeavesListAndSummary) {
    struct failure {
        const char* what;
        std::string document;
        std::int32_t errcode;
        std::size_t kept_in_shown;
    };
    std::string broken = catalogue_document(k_entries, "t");
    // The 18 replaced bytes are exactly <item name="nginx"; renaming the attribute makes the third
    // item fail after two were read.
    broken.replace(broken.find("<item name=\"nginx\""), 18, "<item nome=\"nginx\"");
    const failure failures[] = {
        {"session error", catalogue_document(k_entries, "t"), -1, 0},
        {"not a document", "<varnex.software><basic", 0, 0},
        {"fails part-way: what was read stays in the shown catalogue", broken, 0, 2},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.what);
        main_dialog dlg;
        client_test::drive(dlg, [&] {
            controls c(dlg);
            deliver_catalogue(dlg, f.document, f.errcode);
            // In every failure case the list, the summary and the full catalogue stay empty; only
            // the partly read case leaves 2 items in software_shown.
            EXPECT_EQ(c.list.item_count(), 0);
            EXPECT_EQ(c.group.text(), "软件列表");
            EXPECT_TRUE(dlg.software_all().items.empty());
            EXPECT_EQ(dlg.software_shown().items.size(), f.kept_in_shown);
        });
    }
}

TEST_F(MainDialog, SearchFiltersByBytesAndRestoresOnEmptyText) {
    struct search_case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    };
    const std::vector<std::string> all = {"zlib", "ABC", "nginx", "中文输入法", "libpng"};
    const search_case cases[] = {
        {"spaces only list everything", "   ", all},
        {"case counts", "abc", {}},
        {"exact case", "ABC", {"ABC"}},
        {"part of a Chinese name by its GBK bytes", "文输", {"中文输入法"}},
        {"white space trimmed at both ends", " \t zlib\r\n ", {"zlib"}},
        {"a match anywhere in the name", "lib", {"zlib", "libpng"}},
        {"no match", "openssl", {}},
        {"empty text restores the whole catalogue", "", all},
    };
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        controls c(dlg);
        deliver_catalogue(dlg, catalogue_document(k_entries, "2023-08-13 10:00:00"));
        // The cases run in order on one dialog; each search works on the full catalogue, since
        // "ABC" still matches right after "abc" matched nothing.
        for (const search_case& s : cases) {
            SCOPED_TRACE(s.what);
            search(dlg, c, s.text);
            EXPECT_EQ(c.column(1), s.names);
            std::vector<std::string> numbers;
            // Numbering restarts at 1 for each result; for example, "lib" gives rows 1 and 2.
            for (std::size_t i = 1; i <= s.names.size(); ++i) numbers.push_back(std::to_string(i));
            EXPECT_EQ(c.column(0), numbers);
            // After each search the button shows its usual text again and is enabled.
            EXPECT_EQ(c.search_button.text(), "搜索");
            EXPECT_TRUE(c.search_button.is_enabled());
            // A search changes neither the summary nor the shown catalogue's update time.
            EXPECT_EQ(c.group.text(), k_summary);
            EXPECT_EQ(dlg.software_shown().updatetm, "2023-08-13 10:00:00");
            EXPECT_EQ(dlg.software_shown().items.size(), s.names.size());
        }
    });
}

TEST_F(MainDialog, SearchBeforeTheCatalogueArrivedListsNothing) {
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        controls c(dlg);
        // Empty and blank text are included because, once a catalogue exists, they restore the
        // full list.
        for (const char* text : {"zlib", "", "  "}) {
            search(dlg, c, text);
            EXPECT_EQ(c.list.item_count(), 0) << "search for '" << text << "'";
            EXPECT_EQ(c.search_button.text(), "搜索");
        }
    });
}

TEST_F(MainDialog, VersionTextsAndTarget) {
    struct version_case {
        const char* what;
        std::string body;
        std::int32_t errcode;
        std::string text;
        std::string target;
    };
    const std::string failed = "检测新版本失败，请确认网络是否正常！";
    const version_case cases[] = {
        {"equal", "1.0.2023.813,http://127.0.0.1/dl.html", 0, "当前版本已经是最新版本！", ""},
        {"different", "1.0.2024.101,http://127.0.0.1/dl.html", 0, "发现新版本 v1.0.2024.101，请点击下载更新！",
         "http://127.0.0.1/dl.html"},
        {"https page", "1.0.2024.101,https://127.0.0.1/dl.html", 0, "发现新版本 v1.0.2024.101，请点击下载更新！",
         "https://127.0.0.1/dl.html"},
        {"three fields", "1.0.2024.101,http://127.0.0.1/dl.html,x", 0, failed, ""},
        {"no comma", "1.0.2024.101", 0, failed, ""},
        {"empty body", "", 0, failed, ""},
        {"empty pieces dropped", ",1.0.2024.101,,http://127.0.0.1/dl.html,", 0,
         "发现新版本 v1.0.2024.101，请点击下载更新！", "http://127.0.0.1/dl.html"},
        {"older version", "1.0.2022.1,http://127.0.0.1/dl.html", 0, "发现新版本 v1.0.2022.1，请点击下载更新！",
         "http://127.0.0.1/dl.html"},
        {"spelled differently", "1.0.2023.0813,http://127.0.0.1/dl.html", 0,
         "发现新版本 v1.0.2023.0813，请点击下载更新！", "http://127.0.0.1/dl.html"},
        {"second piece not http", "1.0.2024.101,file:///etc/passwd", 0, "发现新版本 v1.0.2024.101，请点击下载更新！",
         ""},
        {"second piece a bare host", "1.0.2024.101,www.varnex.example/dl", 0,
         "发现新版本 v1.0.2024.101，请点击下载更新！", ""},
        {"line break kept in the target", "1.0.2024.101,http://127.0.0.1/dl.html\r\n", 0,
         "发现新版本 v1.0.2024.101，请点击下载更新！", "http://127.0.0.1/dl.html\r\n"},
        {"space in the version makes it differ", "1.0.2023.813 ,http://127.0.0.1/dl.html", 0,
         "发现新版本 v1.0.2023.813 ，请点击下载更新！", "http://127.0.0.1/dl.html"},
        {"session error", "1.0.2023.813,http://127.0.0.1/dl.html", 10060, failed, ""},
    };
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        controls c(dlg);
        for (const version_case& v : cases) {
            SCOPED_TRACE(v.what);
            // Clearing the text and target first makes each case show only what its own reply set.
            c.version_link.set_text("");
            c.version_link.set_target("");
            finished_session session(v.body, v.errcode);
            std::thread worker([&] { dlg._check_version_update_callback(session.get(), session.get()); });
            worker.join();
            EXPECT_EQ(c.version_link.text(), v.text);
            EXPECT_EQ(c.version_link.target(), v.target);
        }
    });
}

TEST_F(MainDialog, DoubleClickAndCopyDataOpenTheRowsEntry) {
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        controls c(dlg);
        deliver_catalogue(dlg, catalogue_document(k_entries, "2023-08-13 10:00:00"));
        // Sends WM_COPYDATA with the row in cbData and a kind in dwData; in the cases below only
        // kind 1 opens anything.
        auto copydata = [&](std::uintptr_t dw_data, std::uint32_t row) {
            pw::copydata data;
            data.dwData = dw_data;
            data.cbData = row;
            pw::send_message(dlg.handle(), pw::WM_COPYDATA, 0, reinterpret_cast<std::intptr_t>(&data));
        };
        // A reply to the entry request of row, made while the list had generation.
        auto deliver_items_of = [&](std::uint32_t generation, std::int32_t row, std::int32_t errcode) {
            finished_session session(k_items_document, errcode);
            // The reply's tag holds the list generation in the high 32 bits and the row in the low
            // 32; for example, generation 3 and row 0 give 0x300000000.
            session.get()->values[16] = (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(row);
            std::thread worker([&] { dlg._check_software_items_callback(session.get(), session.get()); });
            worker.join();
        };
        auto deliver_items = [&](std::int32_t row, std::int32_t errcode) {
            deliver_items_of(dlg.list_generation(), row, errcode);
        };

        // Nothing selected: a double-click opens nothing.
        on_gui(dlg, [&] { dlg.OnNMDblclkListSoft(); });
        EXPECT_TRUE(dlg.opened_entries().empty());

        // Hand-overs that name no listed entry open nothing.
        copydata(2, 0);
        copydata(0, 1);
        copydata(1, 5);
        copydata(1, 0xFFFFFFFFu);
        // Rows 5 and -1 name no entry, and error code -1 marks a failed request.
        deliver_items(5, 0);
        deliver_items(-1, 0);
        deliver_items(0, -1);
        EXPECT_TRUE(dlg.opened_entries().empty());

        // The entry document of row 0 arrives: its items are kept and the download dialog opens
        // inside the worker's WM_COPYDATA.
        deliver_items(0, 0);
        ASSERT_EQ(dlg.opened_entries().size(), 1u);
        EXPECT_EQ(dlg.opened_entries()[0].name, "zlib");
        EXPECT_EQ(dlg.opened_entries()[0].subitems, 2u);
        // The items go to the shown catalogue; the full catalogue keeps the entry without them.
        EXPECT_TRUE(dlg.software_all().items[0].subitems.empty());

        // A second reply for the same entry (a second double-click before the first reply)
        // opens it again with its items once, not twice.
        deliver_items(0, 0);
        ASSERT_EQ(dlg.opened_entries().size(), 2u);
        EXPECT_EQ(dlg.opened_entries()[1].subitems, 2u);
        // Still 2: the second reply replaces the items instead of adding to them.
        EXPECT_EQ(dlg.software_shown().items[0].subitems.size(), 2u);

        // Its items are known now: a double-click opens it without a request.
        c.list.select_item(0);
        on_gui(dlg, [&] { dlg.OnNMDblclkListSoft(); });
        ASSERT_EQ(dlg.opened_entries().size(), 3u);
        EXPECT_EQ(dlg.opened_entries()[2].name, "zlib");
        EXPECT_EQ(dlg.opened_entries()[2].subitems, 2u);

        // A search re-numbers the rows: row 0 is now nginx, whose items are not known.
        std::uint32_t before_search = dlg.list_generation();
        // The search changes the list generation, so a reply tagged with the earlier generation is
        // dropped.
        search(dlg, c, "nginx");
        // A reply to a double-click made before the search is not given to the new row 0.
        deliver_items_of(before_search, 0, 0);
        EXPECT_EQ(dlg.opened_entries().size(), 3u);
        EXPECT_TRUE(dlg.software_shown().items[0].subitems.empty());
        copydata(1, 0);
        ASSERT_EQ(dlg.opened_entries().size(), 4u);
        EXPECT_EQ(dlg.opened_entries()[3].name, "nginx");
        EXPECT_EQ(dlg.opened_entries()[3].subitems, 0u);
        // After the search only row 0 exists, so row 1 opens nothing.
        copydata(1, 1);
        EXPECT_EQ(dlg.opened_entries().size(), 4u);

        // Without a network service the entry request cannot start: the warning box.
        c.list.select_item(0);
        // Runs on a helper thread because the warning box is modal and the double-click handler
        // waits on it.
        std::thread clicker([&] { on_gui(dlg, [&] { dlg.OnNMDblclkListSoft(); }); });
        std::string box = client_test::find_window("^" + client_test::utf8("Quenlo客户端") + "$");
        EXPECT_FALSE(box.empty()) << "no warning box";
        client_test::press_key(box, "Return");
        clicker.join();
        EXPECT_EQ(dlg.opened_entries().size(), 4u);
    });
}

TEST_F(MainDialog, ExitQuestionAnsweredNoAndKeysKeepTheWindow) {
    main_dialog dlg;
    client_test::drive(dlg, [&] {
        // A prefix match without anchors, since the caption continues with the version.
        std::string main_window = client_test::find_window(client_test::utf8("Quenlo客户端，v"));
        ASSERT_FALSE(main_window.empty());
        client_test::press_key(main_window, "Escape");
        client_test::press_key(main_window, "Return");
        // Both asks through the exit button and the close message; No is the default answer.
        for (int round = 0; round < 2; ++round) {
            // Runs on a thread because the exit question is modal; Return gives the default
            // answer, No.
            std::thread closer([&] {
                if (round == 0)
                    on_gui(dlg, [&] { dlg.OnBnClickedButtonExit(); });
                else
                    pw::send_message(dlg.handle(), pw::WM_CLOSE, 0, 0);
            });
            std::string box = client_test::find_window("^" + client_test::utf8("Quenlo客户端") + "$");
            EXPECT_FALSE(box.empty()) << "no exit question";
            if (round == 0) {
                EXPECT_TRUE(client_test::screenshot("exit_question"));
            }
            client_test::press_key(box, "Return");
            closer.join();
            // The answer was No, so the window must still exist.
            EXPECT_NE(dlg.handle(), 0u);
        }
        std::string caption;
        on_gui(dlg, [&] { caption = dlg.window_text(); });
        EXPECT_EQ(caption, "Quenlo客户端，v1.0.2023.813");
    });
}

// Reuses MainDialog's SetUp so the about box sees the same version.
class AboutDialog : public MainDialog {};

TEST_F(AboutDialog, VersionLineAndUpdateLog) {
    client_test::url_recorder recorder;
    ASSERT_TRUE(recorder.ready());
    client_test::driven<CAboutDlg> about;
    client_test::drive(about, [&] {
        pw::control version, email;
        on_gui(about, [&] {
            about.bind(IDC_STATIC_VERSION, version);
            about.bind(IDC_MFCLINK_EMAIL, email);
        });
        // Built from the same environment version as the main dialog's caption.
        EXPECT_EQ(version.text(), "Quenlo客户端，v1.0.2023.813");
        EXPECT_EQ(email.text(), varnex_client::contact_email());
        EXPECT_TRUE(client_test::screenshot("about_dialog"));
        // Opens a fixed page on the catalogue host in the browser and leaves the dialog open.
        on_gui(about, [&] { about.OnBnClickedButtonUpdateLog(); });
        EXPECT_NE(about.handle(), 0u);
    });
    // Checked after drive returns, so the launched script has had the dialog's whole lifetime to
    // write its line.
    EXPECT_EQ(recorder.wait_lines(1),
              (std::vector<std::string>{"http://" + varnex_client::catalogue_host() +
                                        "/download/varnex.client/varnex.client.update.txt"}));
}

TEST_F(AboutDialog, EscapeClosesIt) {
    client_test::driven<CAboutDlg> about;
    client_test::drive(about, [&] {
        std::string window = client_test::find_window("^" + client_test::utf8("关于 Quenlo客户端") + "$");
        ASSERT_FALSE(window.empty());
        // Unlike the download dialog, this one is ended by Escape.
        client_test::press_key(window, "Escape");
        EXPECT_TRUE(test_support::wait_until([&] { return about.handle() == 0; }, std::chrono::seconds(5)));
    });
}

}  // namespace
