// Internal (tests): a business module that walks the client road (send a
// request at step 1, read at step 2, end at step 3) and reports what the
// dispatcher did with it.
#pragma once

#include "wyxmd/wyxmodule.h"

#include <atomic>
#include <functional>
#include <string>

namespace varnex_test {

// Shared by every test module of the process; reset() between tests.
struct module_probe {
    std::atomic<int> created{0};
    std::atomic<int> detached{0};
    std::atomic<int> deleted{0};
    std::atomic<int> processed{0};
    std::atomic<int> overlaps{0};      // process entered twice at once
    std::atomic<int> fail_creates{0};  // so many next factory calls return null
    std::atomic<int> fail_step{0};     // process returns -1 at this step
    std::atomic<int> throw_step{0};    // process throws at this step
    std::atomic<int> last_step{3};     // the step at which nothing more is started
    std::atomic<int> hold_ms{0};       // process sleeps so long (busy rounds)
    std::atomic<int> saw_cancelled{0}; // a process call found the socket cancelled
    // A module that keeps running: after the step's operation started,
    // process asks hold_while again and again until it answers false. Set it
    // only while no process call runs (before the request).
    std::function<bool(wyxcppnet::wyxsession* session, int step)> hold_while;
    std::atomic<int> holding{0};        // process calls inside hold_while now
    std::atomic<int> hold_timeouts{0};  // hold_while still true at the bound

    void reset();
};

module_probe& probe();

class test_module : public wyxcppnet::wyxmodule {
public:
    using wyxmodule::wyxmodule;
    ~test_module() override;

    int process(wyxcppnet::wyxsession* session) override;
    void detach(wyxcppnet::wyxsession* session) override;
    void reserved_a(void*, std::uint32_t) override {}

    std::atomic<int> inside{0};
};

// Factory with the module signature.
wyxcppnet::wyxmodule* test_module_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                         const std::string& reserved_a,
                                         const std::string& note,
                                         const std::string& reserved_b);

}  // namespace varnex_test
