// Public: starting a registered network service.
#pragma once

#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"

#include <string>

namespace wyxproduct {

class util_netsrv {
public:
    // Builds and starts the service nsid (workers, listener, I/O threads);
    // callback completes the sessions accepted on its listener (empty: none).
    // 0 when the service runs, else -1.
    static int service_start(const std::string& nsid, wyxcppnet::session_callback callback);

    // The registry keeps its data statically; this object holds nothing.
    static wyxcppnet::wyxnetsrv m_netsrv;
};

}  // namespace wyxproduct
