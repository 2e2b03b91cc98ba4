#include "module/common/common.mr0101c/common.mr0101c.h"

#include "log/wyxlog.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <new>

namespace wyxproduct {

namespace http = boost::beast::http;

common_mr0101c::common_mr0101c(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                               const std::string& reserved_a, const std::string& note,
                               const std::string& reserved_b)
    : wyxcppnet::wyxmodule(btp, bsid, reserved_a, note, reserved_b) {}

int common_mr0101c::process(wyxcppnet::wyxsession* session) {
    const std::uint32_t step = session->step;
    switch (step) {
        case 1:
            if (_send_download_request(session) != 0) {
                WYXLOG("this->_send_download_request failed");
                return -1;
            }
            return 0;
        case 2:
            if (_recv_download_response(session) != 0) {
                WYXLOG("this->_recv_download_response failed");
                return -1;
            }
            return 0;
        case 3:
            return 0;
        default:
            WYXLOG("unknown step '%u'", step);
            return -1;
    }
}

void common_mr0101c::detach(wyxcppnet::wyxsession*) {}

void common_mr0101c::reserved_a(void*, std::uint32_t) {}

int common_mr0101c::_send_download_request(wyxcppnet::wyxsession* session) {
    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_request& request = sock->request();
    request.version(11);
    request.method(http::verb::get);
    // The bare host the request named, whatever the port.
    request.insert(http::field::host, sock->remote_ipaddr);
    request.insert(http::field::user_agent, "Boost.Beast/313");
    request.target(session->url);
    if (btp()->packaging_head(session, session->bsid) != 0) {
        WYXLOG("this->btp()->packaging_head failed");
        return -1;
    }
    if (btp()->async_send_buf(session) != 0) {
        WYXLOG("this->btp()->async_send_buf failed");
        return -1;
    }
    return 0;
}

int common_mr0101c::_recv_download_response(wyxcppnet::wyxsession* session) {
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
        return new (std::nothrow) common_mr0101c(btp, bsid, reserved_a, note, reserved_b);
    } catch (...) {
        // Copying the texts ran out of memory.
        return nullptr;
    }
}

}  // namespace wyxproduct
