/*
 * The module that fetches the session's URL with a GET. process runs a step table through
 * run_module_step: send the request, start an asynchronous read, then the null entry, after which
 * the session's callbacks take the response.
 */
#include "module/common/common.mr0101c/common.mr0101c.h"

#include "log/wyxlog.h"
#include "module/common/common.mr0101c/get_request.h"
#include "module/common/common.mr0101c/module_steps.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxsession/wyxsession.h"

#include <new>

namespace wyxproduct {

common_mr0101c::common_mr0101c(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                               const std::string& reserved_a, const std::string& note,
                               const std::string& reserved_b)
    : wyxcppnet::wyxmodule(btp, bsid, reserved_a, note, reserved_b) {}

int common_mr0101c::process(wyxcppnet::wyxsession* session) {
    // Each entry pairs a step with the text logged when that step fails. The order of entries is
    // the order of the steps.
    static constexpr module_step<common_mr0101c> steps[] = {
        {&common_mr0101c::_send_download_request, "this->_send_download_request failed"},
        {&common_mr0101c::_recv_download_response, "this->_recv_download_response failed"},
        {nullptr, nullptr},  // the response is in: the callbacks take it
    };
    return run_module_step(__PRETTY_FUNCTION__, this, session, steps);
}

void common_mr0101c::detach(wyxcppnet::wyxsession*) {}

void common_mr0101c::reserved_a(void*, std::uint32_t) {}

int common_mr0101c::_send_download_request(wyxcppnet::wyxsession* session) {
    // The session's url is used as the request target.
    return send_get_request(__PRETTY_FUNCTION__, btp(), session, session->url);
}

int common_mr0101c::_recv_download_response(wyxcppnet::wyxsession* session) {
    // The request already holds its own encoded copy of the target, so the url is no longer needed
    // once the send has been started.
    session->url.clear();
    // The byte count only names the read in the transport's timeout text.
    if (btp()->async_recv_some(session, 1) != 0) {
        WYXLOG("this->btp()->async_recv_some failed");
        return -1;
    }
    return 0;
}

wyxcppnet::wyxmodule* common_mr0101c_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                            const std::string& reserved_a,
                                            const std::string& note,
                                            const std::string& reserved_b) {
    try {
        // nothrow covers only the allocation. The constructor copies the strings, and a throw from
        // those copies is caught below.
        return new (std::nothrow) common_mr0101c(btp, bsid, reserved_a, note, reserved_b);
    } catch (...) {
        // Copying the texts ran out of memory.
        return nullptr;
    }
}

}  // namespace wyxproduct
