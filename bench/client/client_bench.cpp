// The main dialog's list refill (_show_software_list) and its search, over a catalogue of
// 100,000 entries, on the GUI thread under Xvfb.
#include "client/resource.h"
#include "client/resource_script.h"
#include "client/varnex.clientDlg.h"
#include "platform/window/app.h"
#include "platform/window/control.h"
#include "platform/window/list_control.h"
#include "support/xvfb.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <string>

namespace pw = platform::window;

namespace {

// The count the benchmarks report items against and that on_init_dialog checks the read catalogue
// against; with names numbered 0 to 99999, "-99999" occurs in just one name.
constexpr int k_entries = 100000;

class bench_dialog;
// Set in on_init_dialog before any benchmark runs; the benchmark functions take no dialog, so they
// reach it through this pointer.
bench_dialog* g_dialog = nullptr;
// Bound in on_init_dialog; BM_Search writes its text here and reads the listed rows from g_list.
pw::control g_search_edit;
pw::list_control g_list;

// Entries differ only in name; host, date and note are the same for all, so a search text that
// occurs in no note is matched by names alone.
wyxproduct::software_catalog make_catalogue() {
    wyxproduct::software_catalog catalogue;
    catalogue.updatetm = "2023-08-13 10:00:00";
    catalogue.items.resize(k_entries);
    for (int i = 0; i < k_entries; ++i) {
        auto& e = catalogue.items[i];
        e.name = "开源软件-" + std::to_string(i);
        e.host = "https://www.example.org/";
        e.updatetm = "2023-08-13";
        e.note = "高性能的 HTTP 和反向代理服务器";
    }
    return catalogue;
}

// One item element per entry, after a basic element carrying the catalogue's updatetm.
std::string catalogue_document(const wyxproduct::software_catalog& catalogue) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n<basic updatetm=\"" +
                      catalogue.updatetm + "\"/>\n";
    for (const auto& e : catalogue.items)
        xml += "<item name=\"" + e.name + "\" host=\"" + e.host + "\" updatetm=\"" + e.updatetm +
               "\" note=\"" + e.note + "\"/>\n";
    return xml + "</varnex.software>\n";
}

class bench_dialog : public CvarnexclientDlg {
protected:
    bool on_init_dialog() override;
};

void BM_ShowSoftwareList(benchmark::State& state) {
    // Static, so the 100,000 entries are built once, on first call, outside the timed loop.
    static const wyxproduct::software_catalog catalogue = make_catalogue();
    for (auto _ : state) g_dialog->_show_software_list(catalogue);
    // Each call refills the whole list, so every iteration counts all k_entries.
    state.SetItemsProcessed(state.iterations() * k_entries);
}
BENCHMARK(BM_ShowSoftwareList)->Unit(benchmark::kMillisecond);

// Search over the whole catalogue, the list refilled with what matched.
void BM_Search(benchmark::State& state, const char* text) {
    // Set once before the loop; each iteration reruns the search on the same text.
    g_search_edit.set_text(text);
    for (auto _ : state) g_dialog->OnBnClickedButtonSearch();
    // Taken after the loop: the rows the last search left, such as 1 for one_match.
    state.counters["listed"] = g_list.item_count();
}
BENCHMARK_CAPTURE(BM_Search, one_match, "-99999")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, "nginx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, every_entry, "开源")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, empty_text_restores_all, "")->Unit(benchmark::kMillisecond);

bool bench_dialog::on_init_dialog() {
    CvarnexclientDlg::on_init_dialog();
    g_dialog = this;
    bind(IDC_EDIT_SEARCH, g_search_edit);
    bind(IDC_LIST_SOFT, g_list);
    // The catalogue arrives as the catalogue request's callback reads it.
    boost::asio::io_context io;
    wyxcppnet::wyxsockhttp sock(io);
    sock.response().body() = catalogue_document(make_catalogue());
    wyxcppnet::wyxsession session;
    session.m_sock = &sock;
    session.errcode = 0;
    _check_software_update_callback(&session, &session);
    // Cleared before sock is destroyed at the end of this function.
    session.m_sock = nullptr;
    if (software_all().items.size() != static_cast<std::size_t>(k_entries)) {
        std::fprintf(stderr, "the catalogue was not read\n");
    } else {
        // The benchmarks run inside the dialog's init, on the GUI thread, while the dialog is up.
        benchmark::RunSpecifiedBenchmarks();
    }
    // Ends the dialog once the benchmarks are done, so do_modal in main returns.
    end_dialog(pw::IDOK);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Started before run_app, so the toolkit has a display to open.
    test_support::xvfb server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    pw::set_resources(&varnex_client_resources());
    pw::app_settings settings;
    settings.title = pw::load_string(IDS_APP_TITLE);
    return pw::run_app(argc, argv, settings, [] {
        bench_dialog dlg;
        dlg.do_modal();
        return 0;
    });
}
