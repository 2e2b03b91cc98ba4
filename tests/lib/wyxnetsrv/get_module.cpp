/*
 * Runs one HTTP GET as a business module. process is called again for each value of the session's
 * step counter: at step 1 it fills the request on the session's socket, frames it and starts the
 * send; at step 2 it asks the btp for a read; step 3 ends with 0 and any other step returns -1.
 * get_module_create is the factory handed to the registry.
 */
#include "get_module.h"

#include "wyxbtpnone/wyxbtp.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <new>

namespace varnex_test {

int get_module::process(wyxcppnet::wyxsession* session) {
    switch (session->step.load()) {
    case 1: {
        auto& request = static_cast<wyxcppnet::wyxsockhttp*>(session->sock())->request();
        // Beast encodes HTTP/1.1 as 11.
        request.version(11);
        request.method(boost::beast::http::verb::get);
        request.set(boost::beast::http::field::host, session->sock()->remote_ipaddr);
        request.set(boost::beast::http::field::user_agent, "Boost.Beast/313");
        request.target(session->url);
        // A nonzero result here ends the step with -1 before anything is sent.
        if (btp()->packaging_head(session, session->bsid) != 0)
            return -1;
        return btp()->async_send_buf(session);
    }
    case 2:
        return btp()->async_recv_some(session, 1);
    case 3:
        return 0;
    default:
        return -1;
    }
}

wyxcppnet::wyxmodule* get_module_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                        const std::string& reserved_a, const std::string& note,
                                        const std::string& reserved_b) {
    return new (std::nothrow) get_module(btp, bsid, reserved_a, note, reserved_b);
}

}  // namespace varnex_test
