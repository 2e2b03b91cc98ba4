// One small GET against a local nginx, three ways: through the framework's
// create_async_request (start to on_release), through a bare Beast client on
// its own io_context, and through curl. Prints median and p99 latency, the
// share of framework requests that met a back-off round, and requests per
// second with 64 requests in flight.
//
//   netsrv_bench [sequential requests, default 2000] [requests at 64 in flight,
//                default 8000] [empty.circle.sleep.time, default the client's 300]

#include "beast_client.h"
#include "http_service.h"

#include "log/wyxenv.h"
#include "support/nginx_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;
// The service id the framework requests go through; main starts the service under this id.
const std::string service_id = "nsid.bench.http";
const std::string host = "127.0.0.1";
const std::string target = "/small.txt";
constexpr int in_flight = 64;
constexpr auto request_deadline = std::chrono::seconds(10);

// Nearest rank on a sorted copy, rounding p·(n−1): for 2000 samples p=0.5 gives index 1000 and
// p=0.99 gives 1979; empty input gives 0.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    std::size_t at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[at];
}

// Counts finished requests and lets a caller wait for a number of them.
class completions {
public:
    // Wakes every waiter on each completion; each rechecks the count itself.
    void done(bool ok) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        if (!ok)
            ++m_failed;
        m_cv.notify_all();
    }
    // False when the deadline passed first.
    bool wait_for(int count, clock_type::duration timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_done >= count; });
    }
    int failed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_done = 0;
    int m_failed = 0;
};

// Starts one request; done(ok, met_backoff) runs once when it has ended.
using starter = std::function<bool(std::function<void(bool, bool)> done)>;

// Latencies in microseconds for one sequential run; plain_us keeps only the requests that met no
// back-off round, so its median shows the path without the sleep.
struct latency_run {
    std::vector<double> all_us;
    std::vector<double> plain_us;  // requests that met no back-off round
    int backoff = 0;
    int failed = 0;
};

// One request at a time, each with its own completions, timed from just before start to the moment
// the callback runs, not to when the wait wakes; a refused start or a request outliving
// request_deadline ends the process.
latency_run sequential(const starter& start, int count) {
    latency_run run;
    for (int i = 0; i < count; ++i) {
        completions finished;
        bool met_backoff = false;
        clock_type::time_point ended;
        const auto started = clock_type::now();
        bool ok = start([&](bool success, bool backoff) {
            ended = clock_type::now();
            met_backoff = backoff;
            finished.done(success);
        });
        if (!ok || !finished.wait_for(1, request_deadline)) {
            std::fprintf(stderr, "request %d did not complete\n", i);
            std::exit(1);
        }
        // A failed request still contributes its latency; only the count records the failure.
        if (finished.failed() != 0)
            ++run.failed;
        const double us = std::chrono::duration<double, std::micro>(ended - started).count();
        run.all_us.push_back(us);
        if (met_backoff)
            ++run.backoff;
        else
            run.plain_us.push_back(us);
    }
    return run;
}

struct rate_run {
    double per_second = 0;
    int failed = 0;
};

// count requests with in_flight of them outstanding at any time.
rate_run throughput(const starter& start, int count) {
    // free_slots works as a counting semaphore of in_flight permits: the loop takes one before
    // each start and each callback gives one back, so at most 64 requests are outstanding.
    completions finished;
    std::mutex slots_mutex;
    std::condition_variable slots_cv;
    int free_slots = in_flight;
    const auto started = clock_type::now();
    for (int i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(slots_mutex);
            if (!slots_cv.wait_for(lock, request_deadline, [&] { return free_slots > 0; })) {
                std::fprintf(stderr, "no slot freed in time\n");
                std::exit(1);
            }
            --free_slots;
        }
        // The slot goes back before the completion is counted, so once the final wait sees all
        // count completions no callback still needs slots_mutex or slots_cv.
        bool ok = start([&](bool success, bool) {
            {
                std::lock_guard<std::mutex> lock(slots_mutex);
                ++free_slots;
            }
            slots_cv.notify_one();
            finished.done(success);
        });
        if (!ok) {
            std::fprintf(stderr, "request %d was refused\n", i);
            std::exit(1);
        }
    }
    if (!finished.wait_for(count, std::chrono::seconds(120))) {
        std::fprintf(stderr, "requests did not complete\n");
        std::exit(1);
    }
    // The rate covers the whole run, slot waits included: 8000 requests in 2 s give 4000 requests
    // per second.
    const double seconds =
        std::chrono::duration<double>(clock_type::now() - started).count();
    return {count / seconds, finished.failed()};
}

// Success is a zero errcode at on_release, and a nonzero circle_count marks the request as having
// met a back-off round.
starter framework_starter(std::uint16_t port) {
    return [port](std::function<void(bool, bool)> done) {
        auto finish = [done](wyxcppnet::wyxsession*, wyxcppnet::wyxsession* s) {
            done(s->errcode == 0, s->circle_count.load() != 0);
        };
        // False when create_async_request returns null, which the callers treat as a refused
        // start.
        return wyxcppnet::wyxnetsrv::create_async_request(host, port, service_id,
                                                          varnex_test::get_bsid, false, target,
                                                          0, 0, nullptr, false, false, {}, {},
                                                          finish) != nullptr;
    };
}

// Never reports back-off and always reports a started request; client is captured by reference, so
// it must outlive the starter.
starter beast_starter(bench_netsrv::beast_client& client, std::uint16_t port) {
    return [&client, port](std::function<void(bool, bool)> done) {
        client.get(host, port, target, [done](bool ok) { done(ok, false); });
        return true;
    };
}

// curl's own time_total of each run (its process start-up is not counted).
latency_run curl_runs(const std::string& url, int count) {
    // Each run sends Connection: close and prints only time_total in seconds, e.g. 0.000812
    // becomes 812 us; a failed run adds to failed and gives no sample.
    latency_run run;
    for (int i = 0; i < count; ++i) {
        auto result = test_support::run_command(
            {"curl", "-s", "-o", "/dev/null", "-H", "Connection: close", "-w", "%{time_total}",
             url});
        if (!result.ok()) {
            ++run.failed;
            continue;
        }
        const double us = std::atof(result.out.c_str()) * 1e6;
        run.all_us.push_back(us);
        run.plain_us.push_back(us);
    }
    return run;
}

void print_latency(const char* name, const latency_run& run) {
    // The back-off column is the share of all samples that met one, e.g. 20 of 2000 gives 1.00%;
    // the no-bo column is the median of plain_us.
    std::printf("%-34s %10zu %10.1f %10.1f %10.1f %8.2f%% %6d\n", name, run.all_us.size(),
                percentile(run.all_us, 0.5), percentile(run.all_us, 0.99),
                percentile(run.plain_us, 0.5),
                run.all_us.empty() ? 0.0 : 100.0 * run.backoff / run.all_us.size(), run.failed);
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are parsed with atoi, so a non-number gives 0; curl runs are capped at 300, and
    // each client first makes 50 warm-up requests whose results are dropped.
    const int sequential_count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rate_count = argc > 2 ? std::atoi(argv[2]) : 8000;
    const std::string sleep_ms = argc > 3 ? argv[3] : "300";
    const int curl_count = std::min(sequential_count, 300);
    const int warm_up = 50;

    test_support::temp_dir docroot("netsrv-bench");
    docroot.write_file("small.txt", "hello from nginx\n");
    test_support::nginx_site site;
    site.name = "http";
    site.docroot = docroot.path();
    // Plenty of connections for 64 in flight, no access log on the hot path.
    site.directives = "access_log off;";
    test_support::nginx_server nginx({site});
    std::string error;
    if (!nginx.start(&error)) {
        std::fprintf(stderr, "nginx did not start: %s\n", error.c_str());
        return 1;
    }
    const std::uint16_t port = nginx.port("http");

    // The back-off the client itself runs with.
    wyxcppbase::env_set("empty.circle.sleep.time", sleep_ms);
    wyxcppbase::env_set("empty.circle.limit.count", "40960");
    varnex_test::http_service_options options;
    options.id = service_id;
    options.iocp_size = 8;
    options.worker_count = 16;
    if (varnex_test::start_http_service(options) != 0) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }

    // Constructed after the service and before the starters, since bare holds a reference to it.
    bench_netsrv::beast_client beast;
    const starter framework = framework_starter(port);
    const starter bare = beast_starter(beast, port);
    sequential(framework, warm_up);
    sequential(bare, warm_up);

    // The runs go one after another, never overlapping: framework, Beast, then curl for latency,
    // then the two throughput runs.
    const latency_run framework_latency = sequential(framework, sequential_count);
    const latency_run beast_latency = sequential(bare, sequential_count);
    const latency_run curl_latency = curl_runs(nginx.url("http", target), curl_count);
    const rate_run framework_rate = throughput(framework, rate_count);
    const rate_run beast_rate = throughput(bare, rate_count);

    std::printf("GET %s (%zu bytes body), one connection per request, "
                "empty.circle.sleep.time %s ms\n\n",
                nginx.url("http", target).c_str(), std::string("hello from nginx\n").size(),
                sleep_ms.c_str());
    std::printf("%-34s %10s %10s %10s %10s %9s %6s\n", "client", "requests", "p50 us",
                "p99 us", "p50 no-bo", "back-off", "failed");
    print_latency("create_async_request (on_release)", framework_latency);
    print_latency("bare Beast, own io_context", beast_latency);
    print_latency("curl (time_total)", curl_latency);
    // Compares medians of the no-back-off samples only, so the ratio leaves out requests that
    // slept.
    std::printf("\np50 ratio framework / Beast (no back-off): %.2f\n",
                percentile(framework_latency.plain_us, 0.5) /
                    percentile(beast_latency.plain_us, 0.5));
    std::printf("\n%d in flight, %d requests:\n", in_flight, rate_count);
    std::printf("  create_async_request: %10.0f requests/s (%d failed)\n",
                framework_rate.per_second, framework_rate.failed);
    std::printf("  bare Beast:           %10.0f requests/s (%d failed)\n", beast_rate.per_second,
                beast_rate.failed);

    // Stops the framework's services before return; beast and nginx are destroyed after it, in
    // reverse order of construction.
    wyxcppnet::wyxnetsrv::destroy();
    return 0;
}
