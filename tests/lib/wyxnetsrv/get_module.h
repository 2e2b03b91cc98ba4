// Internal (tests): a business module that sends one HTTP GET for the
// session's url and reads the whole response into memory. It logs nothing
// and needs no library code, so the test plug-in can carry it too.
#pragma once

#include "wyxmd/wyxmodule.h"

#include <string>

namespace varnex_test {

class get_module : public wyxcppnet::wyxmodule {
public:
    using wyxmodule::wyxmodule;

    // Step 1 sends, step 2 starts the read, step 3 has nothing left.
    int process(wyxcppnet::wyxsession* session) override;
    void detach(wyxcppnet::wyxsession*) override {}
    void reserved_a(void*, std::uint32_t) override {}
};

wyxcppnet::wyxmodule* get_module_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                        const std::string& reserved_a, const std::string& note,
                                        const std::string& reserved_b);

}  // namespace varnex_test
