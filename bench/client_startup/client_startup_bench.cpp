// Start-up time of the real varnex.client: from process start to the main window's title
// appearing, to nginx having served the catalogue, and to the catalogue listed, with a
// 10,000-entry GBK catalogue on 127.0.0.1:80 of a network namespace of its own, under a
// private Xvfb. One warm-up run, then the median, min and max of the measured runs, in ms.
//
// Beside each client run the floor runs: client_startup_floor, the toolkit alone showing one
// dialog of the main window's size with a report list, started and timed to its title the
// same way. The ratios of the client's medians to the floor's median title are the result.
//
// "Listed" is seen from outside the process: the list group box's label is rewritten to
// "软件列表（最近更新时间：…，已收录 N 个软件）" only after the list was refilled. The label
// is no X window of its own (the toolkit draws it into the dialog's window), so its strip
// of the dialog is read back with XGetImage; listed is the first poll at which the strip
// shows what it shows once the client has settled (taken in the warm-up run).
//
// Run as root (the namespace needs CAP_SYS_ADMIN):
//   client_startup_bench [measured runs] [picture of the settled strip, .ppm]
#include "support/child_process.h"
#include "support/net_namespace.h"
#include "support/nginx_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/xvfb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using test_support::run_command;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int k_entries = 10000;
constexpr int k_default_runs = 5;
constexpr auto k_poll_interval = 2ms;
constexpr auto k_listed_timeout = 60s;
constexpr auto k_settled_after = 3s;  // strip unchanged this long: the client has settled

// Window names are matched in UTF-8 (u8 literals); the program's texts are GBK.
const char* const k_main_window = u8"^Quenlo客户端，v1\\.0\\.2023\\.813$";
const char* const k_main_title = u8"Quenlo客户端，v1.0.2023.813";
const char* const k_floor_title = "varnex start-up floor";
const char* const k_message_box = u8"^Quenlo客户端$";
const char* const k_catalogue_served = "GET /download/varnex.client/varnex.software.xml HTTP/1.1\" 200";
const char* const k_version_txt = "1.0.2023.813,http://127.0.0.1/download/varnex.client/download.html";

// The main dialog template is 533 x 291 dialog units; the list group box's label sits on
// its top edge at y 70, from x 7 to 526. The strip spans it and nothing else (the search
// edit starts at y 88).
constexpr int k_dialog_width_du = 533, k_dialog_height_du = 291;
constexpr int k_strip_left_du = 7, k_strip_right_du = 526, k_strip_top_du = 64, k_strip_bottom_du = 86;

// Narrow literals are GBK bytes here, as the catalogue is.
std::string make_catalogue() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
                      "  <basic updatetm=\"2023-08-13 09:30:00\"/>\n";
    for (int i = 0; i < k_entries; ++i) {
        const std::string n = std::to_string(i);
        xml += "  <item name=\"开源软件-" + n + "\" host=\"https://www.example.org/soft/" + n +
               "/\" updatetm=\"2023-08-" + std::to_string(1 + i % 28) +
               "\" note=\"高性能的 HTTP 和反向代理服务器，第" + n + "项\"/>\n";
    }
    return xml + "</varnex.software>\n";
}

// The program copied into a run's own folder, written out before it starts: the
// client is tens of megabytes with its line tables, and writing back a fresh copy
// while it starts would be timed as its start.
bool copy_synced(const std::string& from, const std::string& to) {
    return run_command({"cp", from, to}).ok() && run_command({"sync", to}).ok();
}

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::command_result result = run_command(argv, {10s, "", {}});
    if (out) *out = result.out;
    return result.ok();
}

// One xdotool search: the first visible window whose name matches, or empty.
std::string search_window(const std::string& name) {
    std::string out;
    if (!xdotool({"search", "--onlyvisible", "--name", name}, &out) || out.empty()) return "";
    return out.substr(0, out.find('\n'));
}

std::string find_window(const std::string& name, std::chrono::milliseconds timeout) {
    std::string id;
    test_support::wait_until([&] { return !(id = search_window(name)).empty(); }, timeout, 50ms);
    return id;
}

// The viewable top-level window named exactly title (_NET_WM_NAME, UTF-8), or 0.
Window find_titled_window(Display* display, const char* title) {
    static const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    static const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* name = nullptr;
        if (XGetWindowProperty(display, children[i], net_wm_name, 0, 1024, False, utf8_string, &type, &format,
                               &items, &after, &name) == Success &&
            name) {
            XWindowAttributes attributes;
            if (format == 8 && std::string(reinterpret_cast<char*>(name), items) == title &&
                XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

// Polls until a window titled title is viewable, calling on_poll(now) at each round: the
// time it was seen, or nothing after timeout from start.
template <typename on_poll_type>
std::optional<clock_type::time_point> wait_for_title(Display* display, const char* title, clock_type::time_point start,
                                                     Window& found, on_poll_type on_poll) {
    while (!(found = find_titled_window(display, title))) {
        const clock_type::time_point now = clock_type::now();
        on_poll(now);
        if (now - start > k_listed_timeout) return std::nullopt;
        std::this_thread::sleep_for(k_poll_interval);
    }
    return clock_type::now();
}

// WM_CLOSE through the dialog's own system menu: there is no window manager, so no close box.
bool close_window(const std::string& id) {
    if (!xdotool({"windowfocus", "--sync", id, "key", "--delay", "150", "alt+space"})) return false;
    std::this_thread::sleep_for(500ms);
    return xdotool({"key", "--delay", "150", "Down", "Return"});
}

// The strip is read while the window may still be unmapped or gone: X errors only make a
// read fail.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Reads the label strip of one dialog window.
class label_strip {
public:
    label_strip(Display* display, Window window) : m_display(display), m_window(window) {}

    // The strip's pixels, or nothing while the window cannot be read.
    std::optional<std::vector<char>> read() {
        if (m_width == 0 && !measure()) return std::nullopt;
        XImage* image = XGetImage(m_display, m_window, m_x, m_y, m_width, m_height, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        std::vector<char> pixels(image->data, image->data + image->bytes_per_line * image->height);
        XDestroyImage(image);
        return pixels;
    }

    unsigned width() const { return m_width; }
    unsigned height() const { return m_height; }

    std::string geometry() const {
        return std::to_string(m_width) + "x" + std::to_string(m_height) + "+" + std::to_string(m_x) + "+" +
               std::to_string(m_y) + " of " + std::to_string(m_window_width) + "x" + std::to_string(m_window_height);
    }

private:
    bool measure() {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, m_window, &attributes) || attributes.map_state != IsViewable)
            return false;
        m_window_width = attributes.width;
        m_window_height = attributes.height;
        m_x = m_window_width * k_strip_left_du / k_dialog_width_du;
        m_y = m_window_height * k_strip_top_du / k_dialog_height_du;
        m_width = m_window_width * k_strip_right_du / k_dialog_width_du - m_x;
        m_height = m_window_height * k_strip_bottom_du / k_dialog_height_du - m_y;
        return m_width > 0 && m_height > 0;
    }

    Display* m_display;
    Window m_window;
    int m_window_width = 0, m_window_height = 0;
    int m_x = 0, m_y = 0;
    unsigned m_width = 0, m_height = 0;
};

struct run_result {
    bool ok = false;
    std::string error;
    double title_ms = 0;
    double served_ms = 0;
    double listed_ms = 0;
    int exit_status = -1;
};

class startup_bench {
public:
    startup_bench(Display* display, const std::string& docroot, const std::string& floor_program)
        : m_display(display), m_docroot(docroot), m_floor_program(floor_program) {}

    bool serve(std::string* error) {
        test_support::nginx_site site;
        site.name = "catalogue";
        site.docroot = m_docroot;
        site.port = 80;
        m_server = std::make_unique<test_support::nginx_server>(std::vector<test_support::nginx_site>{site});
        return m_server->start(error);
    }

    // The warm-up run also takes the settled strip that later runs wait for.
    run_result run(bool warm_up) {
        run_result result;
        test_support::temp_dir dir("varnex-startbench");
        const std::string executable = dir.file("varnex.client");
        if (!dir.ok() || !copy_synced(VARNEX_CLIENT, executable)) {
            result.error = "cannot copy the client";
            return result;
        }
        const std::size_t served_before = count_served();

        test_support::child_process client;
        test_support::child_process::options options;
        options.argv = {"env", "-C", dir.path(), executable};
        options.env = {"LANG=C.UTF-8", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + dir.path(),
                       "VARNEX_CATALOGUE_HOST=127.0.0.1"};
        options.output_path = dir.file("output");
        const clock_type::time_point start = clock_type::now();
        if (!client.start(options, &result.error)) return result;

        result = measure(start, served_before, warm_up);
        end_client(client, result);
        if (result.ok) {
            std::string log = run_command({WYXLOGCAT, executable + ".log"}).out;
            if (log.find("failed") != std::string::npos || log.find("errcode") != std::string::npos) {
                result.ok = false;
                result.error = "the client logged a failure:\n" + log;
            }
        }
        return result;
    }

    // The floor: the toolkit alone, one dialog of the main window's size (taken in the
    // client's warm-up), started as the client is and timed to its title the same way.
    run_result run_floor() {
        run_result result;
        if (m_main_width <= 0 || m_main_height <= 0) {
            result.error = "the main window's size is not known";
            return result;
        }
        test_support::temp_dir dir("varnex-startbench-floor");
        const std::string executable = dir.file("client_startup_floor");
        if (!dir.ok() || !copy_synced(m_floor_program, executable)) {
            result.error = "cannot copy the floor program " + m_floor_program;
            return result;
        }
        test_support::child_process floor;
        test_support::child_process::options options;
        options.argv = {"env", "-C", dir.path(), executable, std::to_string(m_main_width),
                        std::to_string(m_main_height), k_floor_title};
        options.env = {"LANG=C.UTF-8", "NO_AT_BRIDGE=1", "XDG_RUNTIME_DIR=" + dir.path()};
        options.output_path = dir.file("output");
        const clock_type::time_point start = clock_type::now();
        if (!floor.start(options, &result.error)) return result;
        Window titled = 0;
        std::optional<clock_type::time_point> title =
            wait_for_title(m_display, k_floor_title, start, titled, [](clock_type::time_point) {});
        floor.stop(2s);
        if (!title) {
            result.error = "the floor's window never showed: " + test_support::read_file(dir.file("output"));
            return result;
        }
        result.title_ms = ms_between(start, *title);
        result.ok = true;
        return result;
    }

    // The settled strip as a PPM picture, to see what the runs wait for (32-bit BGRX pixels).
    bool write_settled_strip(const std::string& path) const {
        if (!m_settled_strip || m_settled_strip->size() < std::size_t(m_strip_width) * m_strip_height * 4)
            return false;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return false;
        std::fprintf(file, "P6\n%u %u\n255\n", m_strip_width, m_strip_height);
        const std::size_t line = m_settled_strip->size() / m_strip_height;
        for (unsigned y = 0; y < m_strip_height; ++y)
            for (unsigned x = 0; x < m_strip_width; ++x) {
                const char* bgrx = m_settled_strip->data() + y * line + x * 4;
                const char rgb[3] = {bgrx[2], bgrx[1], bgrx[0]};
                std::fwrite(rgb, 1, 3, file);
            }
        return std::fclose(file) == 0;
    }

private:
    std::size_t count_served() const {
        const std::string log = m_server->access_log();
        std::size_t count = 0;
        for (std::size_t at = log.find(k_catalogue_served); at != std::string::npos;
             at = log.find(k_catalogue_served, at + 1))
            ++count;
        return count;
    }

    run_result measure(clock_type::time_point start, std::size_t served_before, bool warm_up) {
        run_result result;
        // The title, polled through Xlib (an xdotool search is a process of its own, tens of
        // ms); nginx's log is watched meanwhile, as the catalogue may come before the window.
        std::optional<clock_type::time_point> served;
        Window titled = 0;
        std::optional<clock_type::time_point> title =
            wait_for_title(m_display, k_main_title, start, titled, [&](clock_type::time_point now) {
                if (!served && count_served() > served_before) served = now;
            });
        if (!title) {
            result.error = "no main window";
            return result;
        }
        result.title_ms = ms_between(start, *title);
        if (warm_up) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(m_display, titled, &attributes)) {
                m_main_width = attributes.width;
                m_main_height = attributes.height;
            }
        }
        // The same window as xdotool search --name finds.
        const std::string window = search_window(k_main_window);
        if (window.empty() || std::stoul(window) != titled) {
            result.error = "xdotool finds another main window: '" + window + "'";
            return result;
        }
        m_window = window;

        label_strip strip(m_display, titled);
        std::optional<clock_type::time_point> listed, last_change;
        std::optional<std::vector<char>> previous;
        while (clock_type::now() - start < k_listed_timeout) {
            std::optional<std::vector<char>> pixels = strip.read();
            const clock_type::time_point now = clock_type::now();
            if (!served && count_served() > served_before) served = now;
            if (pixels) {
                if (!m_settled_strip && (!previous || *pixels != *previous)) last_change = now;
                if (m_settled_strip && *pixels == *m_settled_strip) {
                    listed = now;
                    break;
                }
                // The warm-up's strip has settled once nginx has served and it held still.
                if (!m_settled_strip && served && last_change && now - *last_change >= k_settled_after) {
                    listed = last_change;
                    m_settled_strip = pixels;
                    m_strip_width = strip.width();
                    m_strip_height = strip.height();
                    break;
                }
                previous = std::move(pixels);
            }
            std::this_thread::sleep_for(k_poll_interval);
        }
        if (!served) {
            result.error = "nginx never served the catalogue";
            return result;
        }
        if (!listed) {
            result.error = "the list's label never showed the catalogue (strip " + strip.geometry() + ")";
            return result;
        }
        // A strip that already looked listed before the catalogue arrived is not the label.
        if (*listed < *served) {
            result.error = "the strip " + strip.geometry() + " changed before the catalogue was served";
            return result;
        }
        if (warm_up) std::printf("label strip: %s of window %s\n", strip.geometry().c_str(), window.c_str());
        result.served_ms = ms_between(start, *served);
        result.listed_ms = ms_between(start, *listed);
        result.ok = true;
        return result;
    }

    // As a user ends it: close, then Yes to the exit question (No is the default button).
    void end_client(test_support::child_process& client, run_result& result) {
        bool asked = false;
        if (!m_window.empty() && close_window(m_window)) {
            std::string question = find_window(k_message_box, 10s);
            asked = !question.empty() &&
                    xdotool({"windowfocus", "--sync", question, "key", "--delay", "150", "shift+Tab", "Return"});
        }
        if (!asked || !client.wait_exit(20s)) {
            client.stop(2s);
            if (result.ok) {
                result.ok = false;
                result.error = "the client did not end through its exit question";
            }
        }
        result.exit_status = client.exit_status();
        m_window.clear();
    }

    Display* m_display;
    std::string m_docroot;
    std::string m_floor_program;
    int m_main_width = 0, m_main_height = 0;
    std::unique_ptr<test_support::nginx_server> m_server;
    std::optional<std::vector<char>> m_settled_strip;
    unsigned m_strip_width = 0, m_strip_height = 0;
    std::string m_window;
};

struct summary {
    double median, min, max;
};

summary summarize(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void print_summary(const char* what, const std::vector<double>& values) {
    const summary s = summarize(values);
    std::printf("%-34s median %8.1f ms   min %8.1f ms   max %8.1f ms\n", what, s.median, s.min, s.max);
}

// The machine is shared: its load goes with every figure.
void print_load(const char* when) {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3) std::printf("%s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// One xdotool search's own cost, beside the Xlib poll that stands in for it.
double xdotool_search_ms() {
    const clock_type::time_point before = clock_type::now();
    const int searches = 10;
    for (int i = 0; i < searches; ++i) search_window(k_main_window);
    return ms_between(before, clock_type::now()) / searches;
}

}  // namespace

// The namespace first (before any thread exists), then the X server in it.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : k_default_runs;
    if (runs < 1 || runs > 100) {
        std::fprintf(stderr, "usage: %s [measured runs, 1-100] [strip.ppm]\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!test_support::enter_new_net_namespace(&error)) {
        std::fprintf(stderr, "no network namespace of our own (run as root): %s\n", error.c_str());
        return 1;
    }
    setenv("LANG", "C.UTF-8", 1);
    test_support::xvfb x_server;
    if (!x_server.start(&error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open display %s\n", x_server.display().c_str());
        return 1;
    }
    XSetErrorHandler(ignore_x_error);

    test_support::temp_dir docroot("varnex-startbench-docroot");
    const std::string base = "download/varnex.client/";
    const std::string catalogue = make_catalogue();
    if (!docroot.write_file(base + "version.txt", k_version_txt) ||
        !docroot.write_file(base + "varnex.software.xml", catalogue)) {
        std::fprintf(stderr, "cannot write the catalogue\n");
        return 1;
    }
    startup_bench bench(display, docroot.path(), STARTUP_FLOOR);
    if (!bench.serve(&error)) {
        std::fprintf(stderr, "nginx did not start: %s\n", error.c_str());
        return 1;
    }
    std::printf("catalogue: %d entries, %zu bytes (GBK), nginx on 127.0.0.1:80; poll every %lld ms\n",
                k_entries, catalogue.size(), static_cast<long long>(k_poll_interval.count()));

    print_load("load before");
    std::vector<double> title, served, listed, floor_title;
    for (int i = 0; i <= runs; ++i) {
        const bool warm_up = i == 0;
        const std::string name = warm_up ? "warm-up" : "run " + std::to_string(i);
        // The client first: its warm-up gives the floor the main window's size.
        run_result r = bench.run(warm_up);
        if (!r.ok) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error.c_str());
            XCloseDisplay(display);
            return 1;
        }
        run_result f = bench.run_floor();
        if (!f.ok) {
            std::fprintf(stderr, "%s, floor: %s\n", name.c_str(), f.error.c_str());
            XCloseDisplay(display);
            return 1;
        }
        std::printf("%-8s title %8.1f ms   catalogue served %8.1f ms   listed %8.1f ms   exit %d   floor title %8.1f ms\n",
                    name.c_str(), r.title_ms, r.served_ms, r.listed_ms, r.exit_status, f.title_ms);
        if (warm_up) {
            if (argc > 2 && !bench.write_settled_strip(argv[2]))
                std::fprintf(stderr, "cannot write the strip to %s\n", argv[2]);
            continue;
        }
        title.push_back(r.title_ms);
        served.push_back(r.served_ms);
        listed.push_back(r.listed_ms);
        floor_title.push_back(f.title_ms);
    }
    print_load("load after");
    std::printf("over %d runs, from process start:\n", runs);
    print_summary("main window title (Xlib poll)", title);
    print_summary("catalogue served (nginx log)", served);
    print_summary("catalogue listed (label strip)", listed);
    print_summary("floor: toolkit dialog title", floor_title);
    const double floor_median = summarize(floor_title).median;
    std::printf("title ratio to floor: %.2f\n", summarize(title).median / floor_median);
    std::printf("listed ratio to floor: %.2f\n", summarize(listed).median / floor_median);
    // Each client run beside the floor run that followed it: the machine's load drifts
    // less between the two than over the whole bench.
    std::vector<double> title_pairs, listed_pairs;
    for (std::size_t i = 0; i < floor_title.size(); ++i) {
        title_pairs.push_back(title[i] / floor_title[i]);
        listed_pairs.push_back(listed[i] / floor_title[i]);
    }
    std::printf("median of the runs' own ratios: title %.2f, listed %.2f\n", summarize(title_pairs).median,
                summarize(listed_pairs).median);
    std::printf("one xdotool search --name takes %.1f ms (why the title is polled through Xlib)\n", xdotool_search_ms());
    XCloseDisplay(display);
    return 0;
}
