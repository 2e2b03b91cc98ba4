// Public: the step switch of the download modules' process, one table of
// steps per module.
#pragma once

#include "log/wyxlog.h"
#include "wyxsession/wyxsession.h"

#include <cstddef>
#include <cstdint>

namespace wyxproduct {

// Step n of the session (1 after the connect, 2 after the send, 3 after the
// receive) runs steps[n - 1]; an entry without run has nothing to do.
template <class Module>
struct module_step {
    int (Module::*run)(wyxcppnet::wyxsession*);
    const char* failed;  // the line logged when run fails
};

// 0 when the session's step ran (or had nothing to do); -1 after the step's
// failure line, or "unknown step '%u'" for a step outside the table. Lines
// name process, the module's operation that switches.
template <class Module, std::size_t N>
int run_module_step(const char* process, Module* module, wyxcppnet::wyxsession* session,
                    const module_step<Module> (&steps)[N]) {
    const std::uint32_t step = session->step;
    if (step == 0 || step > N) {
        WYXLOG_AS(process, "unknown step '%u'", step);
        return -1;
    }
    const module_step<Module>& entry = steps[step - 1];
    if (entry.run == nullptr)
        return 0;
    if ((module->*entry.run)(session) != 0) {
        WYXLOG_AS(process, "%s", entry.failed);
        return -1;
    }
    return 0;
}

}  // namespace wyxproduct
