// Sessions through the dispatcher: connect, send, receive and completion,
// with a transport that completes every operation at once on its I/O
// threads, beside a bare Boost.Asio pool making the same three hand-offs
// through a strand per session. Ends with the ratio of the two rates at 64
// sessions in flight, measured in the same run.
#include "framework_rig.h"

#include "log/wyxenv.h"
#include "wyxmd/wyxmodule.h"
#include "wyxnetsrv/netsrv_records.h"
#include "wyxsession/wyxsession.h"

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <functional>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr int k_workers = 16;
constexpr int k_io_threads = 8;

// Counts the busy re-queues of each session when it goes back to the pool,
// and the sessions that went back.
std::atomic<uint64_t> g_circle_rounds{0};
std::atomic<int> g_closed{0};

class counting_md : public wyxcppnet::wyxmdgeneral {
public:
    void onclose(wyxcppnet::wyxsession* session) override {
        g_circle_rounds += session->circle_count.load();
        ++g_closed;
    }
};

// Sessions and seconds summed over the iterations of one benchmark row.
struct rate {
    int sessions = 0;
    double seconds = 0;

    void add(int n, double s) {
        sessions += n;
        seconds += s;
    }
    double per_second() const { return sessions / seconds; }
};

// The rows the closing ratio compares: 64 in flight, the dispatcher with
// the configured back-off of 300 ms.
rate g_dispatcher_64;
rate g_strands_64;

// Enough at 64 in flight for a measurement of some 100 ms through the
// dispatcher, which the machine's other load does not swamp.
int sessions_per_iteration(int concurrency) { return concurrency == 1 ? 40 : 6400; }

// Keeps `concurrency` sessions in flight until `total` have completed and
// records each one's latency from request to its last callback.
struct load {
    int total;
    std::atomic<int> issued{0};
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> latencies_ms;
};

// What the process's threads did so far, from the scheduler's own counts:
// time on a CPU, time woken but still waiting for a CPU, and how many times
// they were put on one.
struct thread_times {
    double cpu_s = 0;
    double queued_s = 0;
    double runs = 0;

    static thread_times now() {
        thread_times sum;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream in(task.path() / "schedstat");
            double cpu_ns = 0, queued_ns = 0, runs = 0;
            if (in >> cpu_ns >> queued_ns >> runs) {
                sum.cpu_s += cpu_ns / 1e9;
                sum.queued_s += queued_ns / 1e9;
                sum.runs += runs;
            }
        }
        return sum;
    }
    thread_times since(const thread_times& before) const {
        return {cpu_s - before.cpu_s, queued_s - before.queued_s, runs - before.runs};
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[at];
}

// Beside the rates, where the time went, summed over the threads, per
// session: time on a CPU, time woken but still waiting for one, and the
// times a thread was put on a CPU (a wake-up, or a return after preemption).
void report(benchmark::State& state, load& work, double seconds, const thread_times& used,
            double busy_share) {
    state.counters["sessions_per_s"] = work.total / seconds;
    state.counters["cpu_us"] = used.cpu_s * 1e6 / work.total;
    state.counters["queued_us"] = used.queued_s * 1e6 / work.total;
    state.counters["runs"] = used.runs / work.total;
    state.counters["p50_ms"] = percentile(work.latencies_ms, 0.50);
    state.counters["p99_ms"] = percentile(work.latencies_ms, 0.99);
    state.counters["busy_requeue_share"] = busy_share;
}

void issue(varnex_test::test_transport* ntp, wyxcppnet::wyxmd* md, load* work);

void issue(varnex_test::test_transport* ntp, wyxcppnet::wyxmd* md, load* work) {
    if (work->issued.fetch_add(1) >= work->total)
        return;
    const auto started = clock_type::now();
    wyxcppnet::session_callback on_release = [ntp, md, work, started](wyxcppnet::wyxsession*,
                                                                      wyxcppnet::wyxsession*) {
        const double ms =
            std::chrono::duration<double, std::milli>(clock_type::now() - started).count();
        {
            std::lock_guard<std::mutex> lock(work->mutex);
            work->latencies_ms.push_back(ms);
            if (static_cast<int>(work->latencies_ms.size()) == work->total)
                work->done.notify_all();
        }
        issue(ntp, md, work);
    };
    md->create_client(varnex_test::k_test_bsid, "/", "127.0.0.1", 80, false, 0, 0, nullptr,
                      false, false, {}, {}, on_release);
}

// range(0): sessions in flight; range(1): back-off sleep in milliseconds.
void BM_dispatcher(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    wyxcppbase::env_set("empty.circle.sleep.time", std::to_string(state.range(1)));
    wyxcppbase::env_set("empty.circle.limit.count", "40960");
    varnex_test::probe().reset();

    auto* ntp = new varnex_test::test_transport(k_io_threads);
    auto* btp = new wyxcppnet::wyxbtpnone(ntp);
    auto* md = new counting_md();
    md->m_ntp = ntp;
    md->m_btp = btp;
    wyxcppnet::module_info info;
    info.name = "bench.module";
    md->register_module(info, varnex_test::k_test_bsid, "", &varnex_test::test_module_create);
    if (md->create_server({}, {}, k_workers) != 0) {
        state.SkipWithError("create_server failed");
        return;
    }

    for (auto _ : state) {
        load work;
        work.total = sessions_per_iteration(concurrency);
        g_circle_rounds = 0;
        g_closed = 0;
        const thread_times before = thread_times::now();
        const auto started = clock_type::now();
        for (int i = 0; i < concurrency; ++i)
            issue(ntp, md, &work);
        {
            std::unique_lock<std::mutex> lock(work.mutex);
            work.done.wait_for(lock, std::chrono::minutes(5), [&] {
                return static_cast<int>(work.latencies_ms.size()) == work.total;
            });
        }
        const double seconds =
            std::chrono::duration<double>(clock_type::now() - started).count();
        const thread_times used = thread_times::now().since(before);
        state.SetIterationTime(seconds);
        // Let the last close rounds finish before counting their re-queues.
        // on_release, which issues the next session, has returned by then too.
        while (g_closed.load() < work.total)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double rounds = static_cast<double>(g_circle_rounds.load());
        // Four events per session (connect, send, receive, close) plus each re-queue.
        report(state, work, seconds, used, rounds / (4.0 * work.total + rounds));
        if (concurrency == 64 && state.range(1) == 300)
            g_dispatcher_64.add(work.total, seconds);
    }

    md->destroy_server();
    delete md;
    delete btp;
    delete ntp;
}

// The same three hand-offs per session on a bare pool, one strand per session.
void BM_asio_strands(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    boost::asio::thread_pool pool(k_workers);
    for (auto _ : state) {
        load work;
        work.total = sessions_per_iteration(concurrency);
        std::function<void()> start_one;
        start_one = [&] {
            if (work.issued.fetch_add(1) >= work.total)
                return;
            auto strand = std::make_shared<boost::asio::strand<boost::asio::thread_pool::executor_type>>(
                pool.get_executor());
            const auto started = clock_type::now();
            boost::asio::post(*strand, [&, strand, started] {      // connected
                boost::asio::post(*strand, [&, strand, started] {  // sent
                    boost::asio::post(*strand, [&, strand, started] {  // received: complete
                        const double ms = std::chrono::duration<double, std::milli>(
                                              clock_type::now() - started)
                                              .count();
                        // Before the count: the last one counted may end the
                        // iteration, and work with it.
                        start_one();
                        std::lock_guard<std::mutex> lock(work.mutex);
                        work.latencies_ms.push_back(ms);
                        if (static_cast<int>(work.latencies_ms.size()) == work.total)
                            work.done.notify_all();
                    });
                });
            });
        };
        const thread_times before = thread_times::now();
        const auto started = clock_type::now();
        for (int i = 0; i < concurrency; ++i)
            start_one();
        {
            std::unique_lock<std::mutex> lock(work.mutex);
            work.done.wait_for(lock, std::chrono::minutes(1), [&] {
                return static_cast<int>(work.latencies_ms.size()) == work.total;
            });
        }
        const double seconds =
            std::chrono::duration<double>(clock_type::now() - started).count();
        const thread_times used = thread_times::now().since(before);
        state.SetIterationTime(seconds);
        report(state, work, seconds, used, 0);
        if (concurrency == 64)
            g_strands_64.add(work.total, seconds);
    }
    pool.join();
}

}  // namespace

BENCHMARK(BM_dispatcher)
    ->ArgNames({"sessions", "sleep_ms"})
    ->Args({1, 300})
    ->Args({64, 300})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_asio_strands)
    ->ArgNames({"sessions"})
    ->Arg(1)
    ->Arg(64)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_dispatcher_64.sessions > 0 && g_strands_64.sessions > 0)
        std::printf("dispatcher / strands at 64 sessions: %.3f\n",
                    g_dispatcher_64.per_second() / g_strands_64.per_second());
    return 0;
}
