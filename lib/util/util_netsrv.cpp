/*
 * Starts a network service through the shared registry object and turns any non-zero create result
 * into -1.
 */
#include "util/util_netsrv.h"

#include "log/wyxlog.h"

namespace wyxproduct {

wyxcppnet::wyxnetsrv util_netsrv::m_netsrv;

int util_netsrv::service_start(const std::string& nsid, wyxcppnet::session_callback callback) {
    if (m_netsrv.create(nsid, callback) != 0) {
        WYXLOG("m_netsrv.create failed");
        return -1;
    }
    return 0;
}

}  // namespace wyxproduct
