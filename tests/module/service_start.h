// Internal test helper of the module tests: the client's own service, brought
// up by its start-up code with its compiled-in table, on a listener port of
// the test's choosing so that test programs never collide on the table's
// port. No test framework here: test child programs use it too.
#pragma once

#include "log/wyxenv.h"
#include "support/loopback_port.h"
#include "util/util_env.h"
#include "util/util_netsrv.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"

#include <cstdint>
#include <string>

namespace module_test {

inline bool start_service(std::string* error) {
    if (wyxproduct::util_env::init("varnex.client") != 0) {
        *error = "util_env::init failed";
        return false;
    }
    wyxcppbase::env_set("nsid.mng.http", "nsid.mng.http");
    // Outside a network namespace of its own, a port found free can be taken
    // before the listener binds it (another program's server, or the local
    // end of anyone's connection): a failed start is undone, so pick again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = test_support::free_port();
        if (port == 0) {
            *error = "no free port";
            return false;
        }
        wyxcppnet::wyxnetsrv::set_ports("nsid.mng.http", {port});
        if (wyxproduct::util_netsrv::service_start("nsid.mng.http",
                                                   wyxcppnet::session_callback()) == 0)
            return true;
        *error = "util_netsrv::service_start failed on port " + std::to_string(port);
    }
    return false;
}

}  // namespace module_test
