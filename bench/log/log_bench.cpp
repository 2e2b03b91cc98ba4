// Lines per second of the logger (append, then flush every 100 lines) beside
// spdlog's basic file sink doing the same, from 1 and 8 threads.
#include "log/wyxlog.h"

#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int k_block_lines = 100;

std::string g_dir;

std::string bench_file(const std::string& name) {
    return g_dir + "/" + name;
}

void remove_logs(const std::string& path) {
    std::filesystem::remove(path);
    for (int i = 0; i < 4; ++i)
        std::filesystem::remove(path + std::to_string(i));
}

// Each thread logs into a logger of its own, as a session does; all of them
// write one file, rotated at the running size limit of 2 MiB.
void bench_wyxlog(benchmark::State& state, unsigned char scrambled) {
    const std::string path = bench_file(scrambled ? "wyxlog.scrambled.log" : "wyxlog.text.log");
    if (state.thread_index() == 0) {
        remove_logs(path);
        wyxcppbase::g_log_enabled = 1;
        wyxcppbase::g_log_scrambled = scrambled;
        wyxcppbase::g_log_max_size = 2097152;
    }
    // WYXLOG logs into the thread's target: make it the thread's own logger.
    wyxcppbase::wyxlog log;
    log.set_file_name(path);
    wyxcppbase::wyxlog::set_context(&log);
    unsigned session = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_block_lines; ++i) {
            ++session;
            WYXLOG("session %u connect to '%s:%u' failed <%d: %s>", session, "varnex.example",
                   80u, 10060, "connect timeout with '8' seconds");
        }
        log.flush();
    }
    wyxcppbase::wyxlog::release_context();
    state.SetItemsProcessed(state.iterations() * k_block_lines);
}

std::shared_ptr<spdlog::logger> g_spdlog;

void bench_spdlog(benchmark::State& state) {
    if (state.thread_index() == 0) {
        const std::string path = bench_file("spdlog.log");
        remove_logs(path);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        g_spdlog = std::make_shared<spdlog::logger>("bench", sink);
        // The same header fields as ours: time with microseconds, thread,
        // source file, function, line.
        g_spdlog->set_pattern("%Y-%b-%d %H:%M:%S.%f tid:%t [%s:%!:%#] %v");
    }
    unsigned session = 0;
    for (auto _ : state) {
        for (int i = 0; i < k_block_lines; ++i) {
            ++session;
            g_spdlog->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION},
                          spdlog::level::info, "session {} connect to '{}:{}' failed <{}: {}>",
                          session, "varnex.example", 80u, 10060,
                          "connect timeout with '8' seconds");
        }
        g_spdlog->flush();
    }
    state.SetItemsProcessed(state.iterations() * k_block_lines);
    if (state.thread_index() == 0)
        g_spdlog.reset();
}

}  // namespace

BENCHMARK_CAPTURE(bench_wyxlog, text, 0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(bench_wyxlog, scrambled, 1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(bench_spdlog)->Threads(1)->Threads(8)->UseRealTime();

int main(int argc, char** argv) {
    char pattern[] = "/tmp/log-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    g_dir = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    return 0;
}
