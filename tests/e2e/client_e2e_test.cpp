// The real varnex.client, out of process, under a private Xvfb, against Debian's nginx on
// 127.0.0.1:80 of a network namespace of the test's own. Driven with xdotool; what it did
// is read back from nginx's access log, the client's scrambled log (wyxlogcat), its window
// names and its exit status. Screenshots go to artifacts/ under the build tree.
#include "support/child_process.h"
#include "support/minidump_view.h"
#include "support/net_namespace.h"
#include "support/nginx_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using test_support::child_process;
using test_support::run_command;
using test_support::wait_until;

namespace {

std::string g_skip_reason;  // set by main when the namespace or the X server is missing

// Window names are matched in UTF-8 (u8 literals); the program's texts are GBK.
const char* const k_main_window = u8"^Quenlo客户端，v1\\.0\\.2023\\.813$";
const char* const k_message_box = u8"^Quenlo客户端$";
const char* const k_download_dialog = u8"^开源软件下载$";

// The catalogue server's paths and a small catalogue (GBK: narrow literals are GBK here).
const char* const k_version_txt = "1.0.2023.813,http://127.0.0.1/download/varnex.client/download.html";
const char* const k_catalogue =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<varnex.software>\n"
    "  <basic updatetm=\"2023-08-13 09:30:00\"/>\n"
    "  <item name=\"zlib\" host=\"https://zlib.net/\" updatetm=\"2022-10-13\" note=\"通用数据压缩库\"/>\n"
    "  <item name=\"中文输入法\" host=\"https://example.org/\" updatetm=\"2023-01-01\" note=\"拼音输入\"/>\n"
    "  <item name=\"nginx\" host=\"https://nginx.org/\" updatetm=\"2023-08-10\" note=\"HTTP 服务器\"/>\n"
    "</varnex.software>\n";
const char* const k_zlib_items =
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n"
    "<varnex.software>\n"
    "  <subitem type=\"源代码\" name=\"zlib\" version=\"1.2.13\" publishtm=\"2022-10-13\" platform=\"全平台\" "
    "size=\"1.4 MB\" url=\"https://zlib.net/zlib-1.2.13.tar.gz\" note=\"源代码包\"/>\n"
    "  <subitem type=\"安装包\" name=\"zlib 定制版\" version=\"1.2.13\" publishtm=\"2023-01-01\" platform=\"Linux\" "
    "size=\"2 MB\" note=\"付费下载\"/>\n"
    "</varnex.software>\n";

bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::command_result result = run_command(argv, {10s, "", {}});
    if (out) *out = result.out;
    return result.ok();
}

// The first visible window whose name matches, or empty after the timeout.
std::string find_window(const std::string& name, std::chrono::milliseconds timeout = 15s) {
    std::string id;
    wait_until(
        [&] {
            std::string out;
            if (!xdotool({"search", "--onlyvisible", "--name", name}, &out) || out.empty()) return false;
            id = out.substr(0, out.find('\n'));
            return true;
        },
        timeout, 100ms);
    return id;
}

bool window_gone(const std::string& name, std::chrono::milliseconds timeout = 10s) {
    return wait_until(
        [&] {
            std::string out;
            return !xdotool({"search", "--onlyvisible", "--name", name}, &out) || out.empty();
        },
        timeout, 100ms);
}

struct geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

bool window_geometry(const std::string& id, geometry& g) {
    std::string out;
    if (!xdotool({"getwindowgeometry", "--shell", id}, &out)) return false;
    auto value = [&](const char* key) {
        std::string::size_type at = out.find(std::string(key) + "=");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + std::strlen(key) + 1);
    };
    g = {value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    return g.width > 0 && g.height > 0;
}

// Keys reach a window only through real focus.
bool press_keys(const std::string& id, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"windowfocus", "--sync", id, "key", "--delay", "150"};
    args.insert(args.end(), keys.begin(), keys.end());
    return !id.empty() && xdotool(args);
}

// The client's visible windows (its popup menus among them), by their X class.
std::vector<std::string> client_windows() {
    std::string out;
    xdotool({"search", "--onlyvisible", "--classname", "varnex.client"}, &out);
    std::vector<std::string> ids;
    for (std::string::size_type at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        ids.push_back(out.substr(at, end - at));
    return ids;
}

// WM_CLOSE through the dialog's own system menu (Alt+Space, then its close command):
// there is no window manager, so no close box. The keys wait for the menu's window.
bool close_window(const std::string& id) {
    const std::vector<std::string> before = client_windows();
    if (!press_keys(id, {"alt+space"})) return false;
    bool menu_shown = wait_until(
        [&] {
            for (const std::string& w : client_windows())
                if (std::find(before.begin(), before.end(), w) == before.end()) return true;
            return false;
        },
        15s, 50ms);
    return menu_shown && xdotool({"key", "--delay", "150", "Down", "Return"});
}

// True once the window's pixels in the rectangle (relative to the window) are more
// than one colour: something is drawn there.
bool painted(const std::string& id, int x, int y, int width, int height) {
    const std::string crop =
        std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
    test_support::command_result result =
        run_command({"import", "-window", id, "-crop", crop, "-format", "%k", "info:"}, {20s, "", {}});
    return result.ok() && std::atoi(result.out.c_str()) > 1;
}

void screenshot(const std::string& name) {
    mkdir(E2E_ARTIFACT_DIR, 0755);
    std::string path = std::string(E2E_ARTIFACT_DIR) + "/" + name + ".png";
    EXPECT_TRUE(run_command({"import", "-window", "root", path}, {20s, "", {}}).ok()) << path;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One client installation: the executable copied into a directory of its own, which is
// also its working directory, so its log file (beside the executable) and its lock file
// ($XDG_RUNTIME_DIR) belong to the test.
class client_e2e : public testing::Test {
protected:
    void SetUp() override {
        if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
        ASSERT_TRUE(m_dir.ok() && m_docroot.ok());
        ASSERT_TRUE(run_command({"cp", VARNEX_CLIENT, executable()}).ok());
        const std::string base = "download/varnex.client/";
        ASSERT_TRUE(m_docroot.write_file(base + "version.txt", k_version_txt));
        ASSERT_TRUE(m_docroot.write_file(base + "varnex.software.xml", k_catalogue));
        ASSERT_TRUE(m_docroot.write_file(base + "items/varnex.software.zlib.xml", k_zlib_items));
    }

    void TearDown() override {
        for (child_process& c : m_clients) c.stop(2s);
        if (m_server) m_server->stop();
    }

    std::string executable() const { return m_dir.file("varnex.client"); }
    std::string log_file() const { return executable() + ".log"; }

    void serve() {
        test_support::nginx_site site;
        site.name = "catalogue";
        site.docroot = m_docroot.path();
        site.port = 80;
        m_server = std::make_unique<test_support::nginx_server>(std::vector<test_support::nginx_site>{site});
        std::string error;
        ASSERT_TRUE(m_server->start(&error)) << error;
    }

    // Starts an instance of the client; its output goes to a file of its own.
    child_process& start_client(const std::string& program = "") {
        child_process::options options;
        options.argv = {"env", "-C", m_dir.path(), program.empty() ? executable() : program};
        options.env = {"LANG=C.UTF-8", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + m_dir.path(),
                       "VARNEX_CATALOGUE_HOST=127.0.0.1"};
        options.output_path = m_dir.file("output." + std::to_string(m_clients.size()));
        m_clients.emplace_back();
        std::string error;
        EXPECT_TRUE(m_clients.back().start(options, &error)) << error;
        return m_clients.back();
    }

    std::string log_text() const {
        test_support::command_result result = run_command({WYXLOGCAT, log_file()});
        return result.out;
    }

    bool served(const std::string& target) const {
        return wait_until([&] { return contains(m_server->access_log(), "GET " + target + " HTTP/1.1\" 200"); }, 15s);
    }

    test_support::temp_dir m_dir{"varnex-e2e"};
    test_support::temp_dir m_docroot{"varnex-e2e-docroot"};
    std::unique_ptr<test_support::nginx_server> m_server;
    std::list<child_process> m_clients;  // references to its elements stay valid
};

// The whole road of a user's session: version in the caption, the catalogue fetched and
// listed (its first row opens its own entry document), the download dialog, then the exit
// question answered No (the window stays) and Yes (the process ends, threads joined).
TEST_F(client_e2e, ListsTheCatalogueOpensAnEntryAndExitsOnYesOnly) {
    serve();
    child_process& client = start_client();
    std::string main_window = find_window(k_main_window);
    ASSERT_FALSE(main_window.empty()) << "no window named with the stamped version";

    EXPECT_TRUE(served("/download/varnex.client/version.txt"));
    EXPECT_TRUE(served("/download/varnex.client/varnex.software.xml"));

    // Row 1 of list 1004 (template: 15,111, 503x147 dialog units of a 533x291 dialog): a
    // double-click there asks for the first catalogue entry's own document, once the
    // worker's send has filled the list and the row is drawn.
    geometry g;
    ASSERT_TRUE(window_geometry(main_window, g));
    const int row_top = g.height * 111 / 291 + 30;  // below the column header
    EXPECT_TRUE(wait_until([&] { return painted(main_window, g.width * 20 / 533, row_top, g.width * 400 / 533, 12); },
                           15s, 100ms))
        << "the catalogue's first row was not drawn";
    screenshot("client_main_window");
    int row_x = g.x + g.width * 100 / 533;
    int row_y = g.y + row_top + 6;
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(row_x), std::to_string(row_y)}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(served("/download/varnex.client/items/varnex.software.zlib.xml"))
        << m_server->access_log();
    std::string download = find_window(k_download_dialog);
    ASSERT_FALSE(download.empty()) << "the entry's download dialog did not open";
    std::this_thread::sleep_for(300ms);
    screenshot("client_download_dialog");
    ASSERT_TRUE(close_window(download));
    ASSERT_TRUE(window_gone(k_download_dialog));

    // No: the question goes, the window and the process stay.
    ASSERT_TRUE(close_window(main_window));
    std::string question = find_window(k_message_box);
    ASSERT_FALSE(question.empty()) << "closing asked nothing";
    screenshot("client_exit_question");
    ASSERT_TRUE(press_keys(question, {"Return"}));  // No is the default button
    ASSERT_TRUE(window_gone(k_message_box));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(find_window(k_main_window, 2s), main_window);

    // Yes: the modal loop ends, the network service is torn down, the process ends.
    ASSERT_TRUE(close_window(main_window));
    question = find_window(k_message_box);
    ASSERT_FALSE(question.empty());
    ASSERT_TRUE(press_keys(question, {"shift+Tab", "Return"}));
    ASSERT_TRUE(client.wait_exit(20s)) << "still running after Yes";
    EXPECT_EQ(client.exit_status(), 0);

    // A clean run logs no failure (the log holds only what failed).
    std::string log = log_text();
    EXPECT_FALSE(contains(log, "failed")) << log;
    EXPECT_FALSE(contains(log, "errcode")) << log;
}

// While an instance runs, a second one shows only the warning and ends; the first is unaffected.
TEST_F(client_e2e, SecondInstanceShowsTheWarningAndEnds) {
    serve();
    child_process& first = start_client();
    std::string main_window = find_window(k_main_window);
    ASSERT_FALSE(main_window.empty());

    child_process& second = start_client();
    std::string warning = find_window(k_message_box);
    ASSERT_FALSE(warning.empty()) << "the second instance showed no warning";
    std::string pid;
    ASSERT_TRUE(xdotool({"getwindowpid", warning}, &pid));
    EXPECT_EQ(std::atoi(pid.c_str()), second.pid()) << "the warning is not the second instance's";
    screenshot("client_second_instance");
    ASSERT_TRUE(press_keys(warning, {"Return"}));
    ASSERT_TRUE(second.wait_exit(10s));
    EXPECT_EQ(second.exit_status(), 1);

    EXPECT_TRUE(first.running()) << test_support::read_file(m_dir.file("output.0"));
    EXPECT_EQ(find_window(k_main_window, 2s), main_window);
    // The second instance asked the server for nothing: one version request in all.
    std::string access = m_server->access_log();
    std::string::size_type first_request = access.find("version.txt");
    ASSERT_NE(first_request, std::string::npos);
    EXPECT_EQ(access.find("version.txt", first_request + 1), std::string::npos) << access;
}

// A failing start-up step shows its one warning box, logs the step and "this->_init
// failed", and ends without a main window.
TEST_F(client_e2e, StartUpFailureShowsItsBoxLogsTheStepAndEnds) {
    struct failure_case {
        const char* what;
        const char* step_line;
    };
    const failure_case cases[] = {
        // The executable carries no version record.
        {"no version record", "wyxfile::version failed"},
        // Another program holds the service's listening port.
        {"port 61001 taken", "util_netsrv::service_start failed"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = executable();
        int blocker = -1;
        if (std::string(c.what) == "no version record") {
            program = m_dir.file("varnex.client.unversioned");
            ASSERT_TRUE(run_command({"objcopy", "--remove-section", ".varnex_version", executable(), program}).ok());
        } else {
            // The service listens on the loopback address its empty address resolves to.
            blocker = socket(AF_INET6, SOCK_STREAM, 0);
            ASSERT_GE(blocker, 0);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(61001);
            address.sin6_addr = in6addr_loopback;
            ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(blocker, 1), 0);
        }
        child_process& client = start_client(program);
        std::string box = find_window(k_message_box);
        EXPECT_FALSE(box.empty()) << "no warning box";
        screenshot(std::string("client_start_failure_") + (blocker >= 0 ? "network" : "version"));
        EXPECT_TRUE(press_keys(box, {"Return"}));
        EXPECT_TRUE(client.wait_exit(15s));
        EXPECT_EQ(client.exit_status(), 1);
        EXPECT_TRUE(find_window(k_main_window, 0s).empty()) << "it has ended: no later window can come";
        if (blocker >= 0) close(blocker);

        // The log file lies beside the program that wrote it.
        std::string log = run_command({WYXLOGCAT, program + ".log"}).out;
        std::remove((program + ".log").c_str());
        EXPECT_TRUE(contains(log, c.step_line)) << log;
        EXPECT_TRUE(contains(log, "this->_init failed")) << log;
        EXPECT_LT(log.find(c.step_line), log.find("this->_init failed")) << log;
    }
}

// A lock file that cannot be made does not keep the program from starting; the log says why.
TEST_F(client_e2e, WithoutItsLockFileItStillStartsAndLogsWhy) {
    serve();
    child_process::options options;
    options.argv = {"env", "-C", m_dir.path(), executable()};
    options.env = {"LANG=C.UTF-8", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + m_dir.file("no/such/dir")};
    child_process client;
    std::string error;
    ASSERT_TRUE(client.start(options, &error)) << error;
    EXPECT_FALSE(find_window(k_main_window).empty());
    EXPECT_TRUE(wait_until([&] { return contains(log_text(), "m_single_instance.acquire failed"); }, 10s))
        << log_text();
    client.stop(2s);
}

// Without an X display the program cannot start its window system: it ends at once
// (non-zero) and shows nothing.
TEST_F(client_e2e, WithoutADisplayItEndsAtOnce) {
    test_support::command_result result =
        run_command({"env", "-u", "DISPLAY", "-C", m_dir.path(), executable()},
                    {20s, "", {"XDG_RUNTIME_DIR=" + m_dir.path(), "LANG=C.UTF-8"}});
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.exit_code, 0);
}

// A crash of the running client: its dump holds every thread (the GUI thread, the 8 I/O
// threads and the 16 workers, each where it waits), the debugger opens it on the thread that
// took the signal, and the dump's name is shown in a box by another process (and written on
// standard error) while the client ends by the signal.
TEST_F(client_e2e, ACrashDumpsEveryThreadAndShowsTheDumpsName) {
    ASSERT_TRUE(run_command({"cp", VARNEX_CRASH_MESSAGE, m_dir.file("varnex.client.crash_message")}).ok());
    serve();
    child_process& client = start_client();
    ASSERT_FALSE(find_window(k_main_window, 60s).empty());
    ASSERT_TRUE(served("/download/varnex.client/varnex.software.xml"));
    ASSERT_EQ(::kill(client.pid(), SIGSEGV), 0);
    ASSERT_TRUE(client.wait_exit(60s));
    EXPECT_EQ(client.exit_status(), 128 + SIGSEGV);

    std::vector<std::string> dumps;
    if (DIR* listing = opendir(m_dir.path().c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dmp") == 0) dumps.push_back(name);
        }
        closedir(listing);
    }
    ASSERT_EQ(dumps.size(), 1u);
    const std::string& name = dumps[0];
    EXPECT_TRUE(contains(test_support::read_file(m_dir.file("output.0")), name + "\n"));

    // The box: the application title, the dump's name, from a process of its own.
    std::string box = find_window(k_message_box, 60s);
    ASSERT_FALSE(box.empty()) << "no crash message box";
    std::string box_pid;
    ASSERT_TRUE(xdotool({"getwindowpid", box}, &box_pid));
    box_pid = box_pid.substr(0, box_pid.find('\n'));
    EXPECT_NE(box_pid, std::to_string(client.pid()));
    EXPECT_TRUE(contains(test_support::read_file("/proc/" + box_pid + "/cmdline"), name)) << box_pid;
    screenshot("crash_message");
    EXPECT_TRUE(press_keys(box, {"Return"}));
    EXPECT_TRUE(window_gone(k_message_box, 60s));
    EXPECT_TRUE(wait_until([&] { return ::access(("/proc/" + box_pid).c_str(), F_OK) != 0; }, 60s));

    std::string output;
    std::vector<test_support::lldb_thread> threads = test_support::lldb_threads(executable(), m_dir.file(name), &output);
    test_support::minidump_view dump(test_support::read_file(m_dir.file(name)));
    ASSERT_FALSE(threads.empty()) << output;
    EXPECT_EQ(threads.size(), dump.threads().size());
    EXPECT_TRUE(threads[0].selected);
    EXPECT_TRUE(contains(threads[0].summary, "stop reason = signal SIGSEGV")) << threads[0].summary;
    auto threads_in = [&](const std::string& function) {
        int count = 0;
        for (const test_support::lldb_thread& thread : threads)
            if (contains(thread.backtrace, function)) ++count;
        return count;
    };
    EXPECT_EQ(threads_in("CvarnexclientApp::InitInstance()"), 1) << output;
    EXPECT_EQ(threads_in("wyxcppnet::wyxiocp::_run_thread("), 8) << output;
    EXPECT_EQ(threads_in("wyxcppnet::wyxmd::_worker_thread("), 16) << output;
}

}  // namespace

// The namespace first (before any thread exists), then the X server in it.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string error;
    test_support::xvfb server;
    if (!test_support::enter_new_net_namespace(&error))
        g_skip_reason = "no network namespace of our own: " + error;
    else if (!server.start(&error))
        g_skip_reason = "Xvfb did not start: " + error;
    return RUN_ALL_TESTS();
}
