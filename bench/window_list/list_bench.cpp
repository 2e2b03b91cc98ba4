// Filling the report list with a whole catalogue on the GUI thread, as the
// main dialog's list refill does, and drawing it once.
#include "platform/window/app.h"
#include "platform/window/dialog.h"
#include "platform/window/list_control.h"
#include "platform/window/resources.h"
#include "platform/window/window_object.h"
#include "support/xvfb.h"

#include <benchmark/benchmark.h>
#include <wx/window.h>

#include <cstdio>
#include <string>

namespace pw = platform::window;

namespace {

// Globals, because the benchmark runs from inside the dialog's on_init_dialog. The dialog binds
// this list there and stores its own handle for the drawing step.
pw::list_control g_list;
pw::window_handle g_dialog = 0;

// Each iteration empties the list, then fills rows with four columns, numbered from 1 in column 0.
void BM_FillCatalogueList(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        g_list.delete_all_items();
        for (int i = 0; i < rows; ++i) {
            g_list.insert_item(i, std::to_string(i + 1));
            g_list.set_item_text(i, 1, "开源软件名称");
            g_list.set_item_text(i, 2, "2023-08-13");
            g_list.set_item_text(i, 3, "高性能的 HTTP 和反向代理服务器");
        }
        // Drawn once, as the user sees it.
        auto* frame = dynamic_cast<wxWindow*>(pw::find_window(g_dialog));
        // Refresh marks the window for repainting and Update paints it at once, so the drawing
        // falls inside the timed loop.
        frame->Refresh();
        frame->Update();
    }
    // Items per second count rows: iterations times rows.
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FillCatalogueList)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

class bench_dialog : public pw::dialog {
public:
    // Template 1 is the one dialog in the script that main installs.
    bench_dialog() : dialog(1) {}

protected:
    bool on_init_dialog() override {
        dialog::on_init_dialog();
        // The list is bound to control 1004 before its columns are inserted and before any
        // benchmark touches it.
        bind(1004, g_list);
        g_dialog = handle();
        const char* headings[] = {"序号", "软件名称", "更新时间", "软件说明"};
        const int widths[] = {40, 150, 100, 400};
        for (int i = 0; i < 4; ++i) g_list.insert_column(i, headings[i], pw::LVCFMT_LEFT, widths[i]);
        // The benchmarks run here, on the GUI thread, with the dialog and its list alive.
        // end_dialog then makes do_modal return, and run_app ends.
        benchmark::RunSpecifiedBenchmarks();
        end_dialog(pw::IDOK);
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Xvfb supplies a display for the toolkit. It has to be running before run_app creates any
    // window.
    test_support::xvfb server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    // One dialog, id 1, whose only control is list 1004 with the main dialog's geometry. The other
    // three tables are empty.
    static const pw::resource_script script{
        {{1, "list bench", 533, 291, 0,
          {{1004, pw::control_kind::list_view, "", 15, 111, 503, 147, pw::CS_SINGLE_SELECTION | pw::CS_BORDER}}}},
        {}, {}, {}};
    pw::set_resources(&script);
    return pw::run_app(argc, argv, pw::app_settings{}, [] {
        bench_dialog dlg;
        dlg.do_modal();
        return 0;
    });
}
