// File download of 256 MiB from nginx on loopback: through the file download
// module of the client's own service, and through `curl -o`, in one run.
#include "module/common/common.mr0102c/common.mr0102c.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "util/util_env.h"
#include "util/util_netsrv.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The size every download is checked against: 256 MiB, written as 256 copies of a 1 MiB chunk.
constexpr std::size_t k_file_size = 256u * 1024 * 1024;

// State shared by set-up, both benchmarks and main: docroot, work directory, server, URL of
// big.bin, and per method the seconds and successful runs summed over all its registrations.
struct bench_rig {
    test_support::temp_dir docroot{"mr0102c-bench-root"};
    test_support::temp_dir work{"mr0102c-bench-work"};
    std::unique_ptr<test_support::nginx_server> server;
    std::string url;
    std::uint16_t port = 0;
    double module_seconds = 0, curl_seconds = 0;
    std::size_t module_runs = 0, curl_runs = 0;
};
bench_rig* g_rig = nullptr;

// Fills one 1 MiB chunk from each byte's index, then writes that same chunk until k_file_size is
// reached; 256 MiB divides evenly, so there are exactly 256 writes, and the stream's state after
// the last one is the result.
bool write_big_file(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1024 * 1024, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (std::size_t done = 0; done < k_file_size; done += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(out);
}

// The file exists before nginx serves it, port and URL are read only after start, and the working
// directory moves into the work directory, where module_download checks downloads/big.bin; on
// failure error holds the reason.
bool set_up(std::string* error) {
    if (!write_big_file(g_rig->docroot.file("big.bin"))) {
        *error = "cannot write the 256 MiB file";
        return false;
    }
    test_support::nginx_site site;
    site.name = "files";
    site.docroot = g_rig->docroot.path();
    g_rig->server = std::make_unique<test_support::nginx_server>(
        std::vector<test_support::nginx_site>{site});
    if (!g_rig->server->start(error))
        return false;
    g_rig->port = g_rig->server->port("files");
    g_rig->url = g_rig->server->url("files", "/big.bin");
    g_rig->work.make_dir("downloads");
    boost::filesystem::current_path(g_rig->work.path());

    if (wyxproduct::util_env::init("varnex.client") != 0) {
        *error = "util_env::init failed";
        return false;
    }
    // The table's listener port may be taken on this machine.
    wyxcppnet::wyxnetsrv::set_ports("nsid.mng.http", {test_support::free_port()});
    wyxcppbase::env_set("nsid.mng.http", "nsid.mng.http");
    if (wyxproduct::util_netsrv::service_start("nsid.mng.http", wyxcppnet::session_callback()) !=
        0) {
        *error = "service_start failed";
        return false;
    }
    return true;
}

// One download through the module; false when it failed.
bool module_download() {
    // Held by shared_ptr because on_release may run on another thread after a timed-out wait has
    // returned; the callback's copy keeps the mutex and flags alive.
    struct shared {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        int errcode = 1;
    };
    auto state = std::make_shared<shared>();
    auto on_release = [state](wyxcppnet::wyxsession*, wyxcppnet::wyxsession* session) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->errcode = session->errcode;
        state->done = true;
        state->cv.notify_all();
    };
    // A null return means the request never started; otherwise on_release, the only callback
    // given, reports its end.
    if (wyxcppnet::wyxnetsrv::create_async_request(
            "127.0.0.1", g_rig->port, "nsid.mng.http", "0x01-0x02-c", false, g_rig->url, 0, 0,
            nullptr, false, false, wyxcppnet::session_callback(), wyxcppnet::session_callback(),
            on_release) == nullptr)
        return false;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->cv.wait_for(lock, std::chrono::minutes(5), [&] { return state->done; }))
        return false;
    // Success needs a zero errcode and a full-size file, with the path relative to the working
    // directory set_up chose.
    return state->errcode == 0 &&
           boost::filesystem::file_size("downloads/big.bin") == k_file_size;
}

// The same URL through curl; -s -S hides progress but keeps error messages, and the run counts
// only when the command reports ok and the output file is full size.
bool curl_download() {
    const std::string out = g_rig->work.file("curl.bin");
    const test_support::command_result run = test_support::run_command(
        {"curl", "-s", "-S", "-o", out, g_rig->url}, {std::chrono::minutes(5), "", {}});
    return run.ok() && boost::filesystem::file_size(out) == k_file_size;
}

// Times each download call and reports that as the iteration time; a failed download stops the row
// with an error and is neither timed nor added to the totals main prints.
void measure(benchmark::State& state, bool (*download)(), double& seconds, std::size_t& runs) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = download();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("download failed");
            break;
        }
        state.SetIterationTime(took);
        seconds += took;
        ++runs;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_file_size));
}

void BM_mr0102c_download(benchmark::State& state) {
    measure(state, module_download, g_rig->module_seconds, g_rig->module_runs);
}
void BM_curl_download(benchmark::State& state) {
    measure(state, curl_download, g_rig->curl_seconds, g_rig->curl_runs);
}

// Alternating order would not help: each runs its iterations back to back.
BENCHMARK(BM_curl_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
// Each row is registered twice, so the rig sums 10 runs per method, in the order curl, module,
// curl, module.
BENCHMARK(BM_mr0102c_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_curl_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_mr0102c_download)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_rig rig;
    // set_up and both benchmarks dereference g_rig, so it is set first and cleared only after the
    // final totals.
    g_rig = &rig;
    std::string error;
    if (!set_up(&error)) {
        std::fprintf(stderr, "set-up failed: %s\n", error.c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wyxcppnet::wyxnetsrv::destroy();
    // Leaves the work directory before rig's temporary directories are destroyed at return.
    boost::filesystem::current_path("/");
    if (rig.module_runs > 0 && rig.curl_runs > 0) {
        // Rates come from summed totals, not per-row averages: 10 module runs in 5 s give 256 × 10
        // / 5 = 512 MiB/s, and the ratio is the module's rate as a percentage of curl's.
        const double mib = static_cast<double>(k_file_size) / (1024.0 * 1024.0);
        const double module_rate = mib * rig.module_runs / rig.module_seconds;
        const double curl_rate = mib * rig.curl_runs / rig.curl_seconds;
        std::printf("common_mr0102c: %.1f MiB/s, curl -o: %.1f MiB/s, ratio %.0f%%\n", module_rate,
                    curl_rate, 100.0 * module_rate / curl_rate);
    }
    g_rig = nullptr;
    return 0;
}
