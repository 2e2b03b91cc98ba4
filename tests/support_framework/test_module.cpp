/*
 * Implements the test module and the process-wide probe it reports to. The factory builds modules
 * and can be told to fail a set number of times. process() counts calls and overlapping calls,
 * starts a send at odd steps and a receive at even steps below last_step, and can fail, throw,
 * sleep or hold at chosen steps. Destruction and detach only raise counters, so tests can compare
 * created, detached and deleted.
 */
#include "test_module.h"

#include "support/wait_until.h"

#include "wyxbtpnone/wyxbtp.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsock.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace varnex_test {

void module_probe::reset() {
    created = 0;
    detached = 0;
    deleted = 0;
    processed = 0;
    overlaps = 0;
    fail_creates = 0;
    fail_step = 0;
    throw_step = 0;
    // Matches the field's default: steps 1 and 2 start operations, and step 3 starts nothing.
    last_step = 3;
    hold_ms = 0;
    saw_cancelled = 0;
    hold_while = nullptr;
    holding = 0;
    hold_timeouts = 0;
}

module_probe& probe() {
    // A function-local static built on first use, so every module and test in the process shares
    // one probe.
    static module_probe instance;
    return instance;
}

test_module::~test_module() { ++probe().deleted; }

void test_module::detach(wyxcppnet::wyxsession*) { ++probe().detached; }

int test_module::process(wyxcppnet::wyxsession* session) {
    // fetch_add returns the count from before entering, so a non-zero value means another call is
    // inside this module right now.
    if (inside.fetch_add(1) != 0)
        ++probe().overlaps;
    struct leave {
        std::atomic<int>& inside;
        ~leave() { inside.fetch_sub(1); }
    } guard{inside};
    ++probe().processed;

    if (session->sock() != nullptr && session->sock()->cancelled == 1)
        probe().saw_cancelled = 1;
    const int step = static_cast<int>(session->step.load());
    // throw_step is tested before fail_step, so a step equal to both throws.
    if (step == probe().throw_step)
        throw std::runtime_error("module step failed");
    if (step == probe().fail_step)
        return -1;
    int result = 0;
    if (step < probe().last_step) {
        if (step % 2 == 1) {
            // sizeof request - 1 leaves out the terminating NUL, so only the request line and the
            // blank line go out.
            static const unsigned char request[] = "GET / HTTP/1.1\r\n\r\n";
            if (btp()->packaging_head(session, session->bsid) != 0 ||
                btp()->packaging_body(session, request, sizeof request - 1,
                                      sizeof request - 1) != 0 ||
                btp()->async_send_buf(session) != 0)
                result = -1;
        } else if (btp()->async_recv_some(session, 1) != 0) {
            result = -1;
        }
    }
    // Held after the operation started, so its completion meets a busy session.
    if (probe().hold_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(probe().hold_ms.load()));
    if (probe().hold_while) {
        ++probe().holding;
        // The bound is only reached by a fault: the test then fails on it.
        if (!test_support::wait_until([&] { return !probe().hold_while(session, step); },
                                      std::chrono::seconds(60), std::chrono::milliseconds(1)))
            ++probe().hold_timeouts;
        --probe().holding;
    }
    return result;
}

wyxcppnet::wyxmodule* test_module_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                         const std::string& reserved_a,
                                         const std::string& note,
                                         const std::string& reserved_b) {
    int left = probe().fail_creates.load();
    // On failure compare_exchange_weak reloads left, so concurrent factory calls each consume
    // exactly one failure and the count never drops below zero.
    while (left > 0 && !probe().fail_creates.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0)
        return nullptr;
    // nothrow new gives null instead of throwing, and created counts only modules that were
    // actually built.
    auto* module = new (std::nothrow) test_module(btp, bsid, reserved_a, note, reserved_b);
    if (module != nullptr)
        ++probe().created;
    return module;
}

}  // namespace varnex_test
