/*
 * Tests the client dialog in this process against a local nginx that serves its version file, its
 * catalogue and one items document per entry. SetUpTestSuite starts the environment and the
 * network service once for the whole suite. SetUp skips each test when the test has no network of
 * its own, and sets the client's current version. serve writes the documents and only then starts
 * nginx. Each test builds a recording_dialog, binds the controls on the GUI thread, and polls
 * their text until the replies have been applied.
 */
#include "client/varnex.clientDlg.h"

#include "client/resource.h"
#include "client_test_env.h"
#include "log/wyxenv.h"
#include "platform/window/hyperlink_control.h"
#include "platform/window/list_control.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "util/util_env.h"
#include "util/util_netsrv.h"
#include "wyxnetsrv/wyxnetsrv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pw = platform::window;
using client_test::on_gui;
using namespace std::chrono_literals;

namespace {

// Three entries; "missing" gets no items file from serve, so its double-click fetch gets a 404 and
// opens nothing.
const char* const k_catalogue =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
    "  <basic updatetm=\"2023-08-13 10:00:00\"/>\n"
    "  <item name=\"zlib\" host=\"https://zlib.net/\" updatetm=\"2023-08-18\" note=\"压缩库\"/>\n"
    "  <item name=\"中文 软件\" host=\"http://cn.example/\" updatetm=\"2023-08-19\" note=\"中文名称\"/>\n"
    "  <item name=\"missing\" host=\"http://missing.example/\" updatetm=\"2023-08-20\" note=\"无文档\"/>\n"
    "</varnex.software>\n";

// The document holds exactly one subitem, so every entry that opens records a count of 1, as in
// "zlib:1".
std::string items_document(const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
           "  <subitem name=\"" + name + ".tar.gz\" version=\"1.0\" publishtm=\"2023-08-18\" type=\"源码\" "
           "platform=\"全平台\" url=\"http://127.0.0.1/" + name + ".tar.gz\"/>\n</varnex.software>\n";
}

// Records each entry the dialog would open instead of showing it, so the test can check which
// fetches succeeded.
class recording_dialog : public client_test::driven<CvarnexclientDlg> {
public:
    std::vector<std::string> opened() {
        // The lock lets the test thread poll opened() while the dialog appends from its own
        // thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened;
    }

protected:
    void _open_software_download(const wyxproduct::software_item& entry) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Records the catalogue name and the number of items that arrived, for example "zlib:1".
        m_opened.push_back(entry.name + ":" + std::to_string(entry.subitems.size()));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

// The client's network service in this process, talking to nginx on 127.0.0.1:80 of the
// test's own network namespace.
class Requests : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A non-empty error means there is no network of our own, so nothing starts and SetUp
        // skips every test.
        if (!client_test::own_network_error().empty()) return;
        s_started = wyxproduct::util_env::init("varnex.client") == 0;
        wyxcppbase::env_set("nsid.mng.http", "nsid.mng.http");
        // The && skips service_start when init failed, and s_started stays true only if both calls
        // returned 0.
        s_started = s_started &&
                    wyxproduct::util_netsrv::service_start("nsid.mng.http", wyxcppnet::session_callback()) == 0;
    }
    static void TearDownTestSuite() { wyxcppnet::wyxnetsrv::destroy(); }

    void SetUp() override {
        if (!client_test::own_network_error().empty()) GTEST_SKIP() << client_test::own_network_error();
        ASSERT_TRUE(s_started) << "the network service did not start";
        // The tests compare this against the first field of version.txt: 1.0.2024.101 is newer and
        // shows the download link, while 1.0.2023.813 is equal and shows the up-to-date text.
        wyxcppbase::env_set("app.current.version", "1.0.2023.813");
    }

    void serve(const std::string& version_txt) {
        const std::string base = "download/varnex.client/";
        ASSERT_TRUE(m_docroot.write_file(base + "version.txt", version_txt));
        ASSERT_TRUE(m_docroot.write_file(base + "varnex.software.xml", k_catalogue));
        ASSERT_TRUE(m_docroot.write_file(base + "items/varnex.software.zlib.xml", items_document("zlib")));
        // The file name must match the entry's name exactly, because the request carries that name
        // percent-encoded.
        ASSERT_TRUE(m_docroot.write_file(base + "items/varnex.software.中文 软件.xml", items_document("cn")));
        test_support::nginx_site site;
        site.name = "catalogue";
        site.docroot = m_docroot.path();
        site.port = 80;
        // m_server is set only once every file is written, so TearDown stops a server only if
        // serve got this far.
        m_server = std::make_unique<test_support::nginx_server>(std::vector<test_support::nginx_site>{site});
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }

    void TearDown() override {
        if (m_server) m_server->stop();
    }

    static bool s_started;
    test_support::temp_dir m_docroot{"varnex-client-requests"};
    std::unique_ptr<test_support::nginx_server> m_server;
};

bool Requests::s_started = false;

TEST_F(Requests, VersionCatalogueAndEntryDocuments) {
    serve("1.0.2024.101,http://127.0.0.1/download/varnex.client/download.html");
    // An ASSERT failure inside serve returns only from serve, so the test must stop here itself.
    if (HasFatalFailure()) return;
    recording_dialog dlg;
    client_test::drive(dlg, [&] {
        pw::list_control list;
        pw::hyperlink_control link;
        pw::control group;
        on_gui(dlg, [&] {
            dlg.bind(IDC_LIST_SOFT, list);
            dlg.bind(IDC_MFCLINK_VERSION, link);
            dlg.bind(IDC_STATIC_LIST, group);
        });
        // Three rows are expected, one per catalogue item, including the entry that has no
        // document.
        EXPECT_TRUE(test_support::wait_until([&] { return list.item_count() == 3; }, 15s)) << m_server->error_log();
        EXPECT_TRUE(test_support::wait_until(
            [&] { return link.text() == "发现新版本 v1.0.2024.101，请点击下载更新！"; }, 15s))
            << link.text();
        EXPECT_EQ(link.target(), "http://127.0.0.1/download/varnex.client/download.html");
        EXPECT_TRUE(test_support::wait_until(
            [&] { return group.text() == "软件列表（最近更新时间：2023-08-13 10:00:00，已收录 3 个软件）"; }, 15s))
            << group.text();
        EXPECT_EQ(list.item_text(1, 1), "中文 软件");

        // Each double-click fetches the entry's document; its items arrive by WM_COPYDATA.
        // The Chinese name with its space travels percent-encoded and names the same file.
        for (int row : {0, 1, 2}) {
            list.select_item(row);
            on_gui(dlg, [&] { dlg.OnNMDblclkListSoft(); });
        }
        // Only two entries have a document, so at most two opens can arrive.
        EXPECT_TRUE(test_support::wait_until([&] { return dlg.opened().size() >= 2; }, 15s));
        // The missing document (404) is only logged; give its reply time to come back.
        EXPECT_TRUE(test_support::wait_until(
            [&] { return m_server->access_log().find("varnex.software.missing.xml") != std::string::npos; }, 15s));
        std::vector<std::string> opened = dlg.opened();
        // Replies can arrive in any order, so the list is sorted before it is compared.
        std::sort(opened.begin(), opened.end());
        EXPECT_EQ(opened, (std::vector<std::string>{"zlib:1", "中文 软件:1"}));
        std::string access = m_server->access_log();
        EXPECT_NE(access.find("GET /download/varnex.client/items/varnex.software.%D6%D0%CE%C4%20%C8%ED%BC%FE.xml"),
                  std::string::npos)
            << access;
        // The items are kept: the next double-click opens the entry without a request.
        list.select_item(0);
        on_gui(dlg, [&] { dlg.OnNMDblclkListSoft(); });
        // This is checked at once, with no wait_until, so the third open must come from the kept
        // items rather than from a new reply.
        EXPECT_EQ(dlg.opened().size(), 3u);
    });
}

TEST_F(Requests, VersionEqualToTheClientsOwn) {
    serve("1.0.2023.813,http://127.0.0.1/download/varnex.client/download.html");
    if (HasFatalFailure()) return;
    recording_dialog dlg;
    client_test::drive(dlg, [&] {
        pw::hyperlink_control link;
        on_gui(dlg, [&] { dlg.bind(IDC_MFCLINK_VERSION, link); });
        EXPECT_TRUE(test_support::wait_until([&] { return link.text() == "当前版本已经是最新版本！"; }, 15s))
            << link.text();
        // When the version is equal, the link has no target.
        EXPECT_EQ(link.target(), "");
    });
}

}  // namespace
