#include "module/common/common.mr0102c/common.mr0102c.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxfile/wyxfile.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"
#include "wyxutil/wyxutil.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/bind/bind.hpp>

#include <cstring>
#include <exception>
#include <limits>
#include <new>

namespace wyxproduct {

namespace http = boost::beast::http;

namespace {

const char download_dir[] = "downloads/";
// Room of the socket's read buffer while a body is written to the file.
constexpr std::size_t read_buffer_size = 512 * 1024;

// Sessions above this one in its chain of redirects.
unsigned chain_depth(const wyxcppnet::wyxsession* session) {
    unsigned depth = 0;
    // Parents wait for their child, so every link stays valid meanwhile.
    for (const wyxcppnet::wyxsession* up = session->psession;
         up != nullptr && depth <= common_mr0102c::max_redirects; up = up->psession)
        ++depth;
    return depth;
}

}  // namespace

common_mr0102c::common_mr0102c(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                               const std::string& reserved_a, const std::string& note,
                               const std::string& reserved_b)
    : wyxcppnet::wyxmodule(btp, bsid, reserved_a, note, reserved_b) {}

int common_mr0102c::process(wyxcppnet::wyxsession* session) {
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
            if (_recv_download_completed(session) != 0) {
                WYXLOG("this->_recv_download_completed failed");
                return -1;
            }
            return 0;
        default:
            WYXLOG("unknown step '%u'", step);
            return -1;
    }
}

void common_mr0102c::detach(wyxcppnet::wyxsession*) {}

void common_mr0102c::reserved_a(void*, std::uint32_t) {}

bool common_mr0102c::is_safe_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t at = 0; at < name.size(); ++at) {
        const unsigned char byte = static_cast<unsigned char>(name[at]);
        if (byte >= 0x81 && byte <= 0xFE && at + 1 < name.size()) {
            // A double-byte character: its trail byte may look like "|" or "\".
            ++at;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\?*:\"<>|", byte) != nullptr)
            return false;
    }
    return true;
}

std::string common_mr0102c::connect_host(const std::string& host_part) {
    std::string host = host_part;
    const std::string::size_type at = host.rfind('@');
    if (at != std::string::npos)
        host.erase(0, at + 1);
    if (!host.empty() && host[0] == '[') {
        const std::string::size_type close = host.find(']');
        return close == std::string::npos ? std::string() : host.substr(1, close - 1);
    }
    const std::string::size_type colon = host.find(':');
    if (colon != std::string::npos)
        host.erase(colon);
    return host;
}

int common_mr0102c::_send_download_request(wyxcppnet::wyxsession* session) {
    // The name comes from the server's URL: it must not lead out of the folder.
    const std::string name = wyxcppbase::wyxfile::filename(session->url);
    if (!is_safe_file_name(name)) {
        WYXLOG_FLUSH("refused local file name '%s' of url '%s'", name.c_str(),
                     session->url.c_str());
        return -1;
    }
    const std::string file = download_dir + name;
    std::string path;
    if (wyxcppbase::wyxutil::url_path(session->url, path) != 0) {
        WYXLOG("wyxutil::url_path failed");
        return -1;
    }
    session->url = file;

    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_request& request = sock->request();
    request.version(11);
    request.method(http::verb::get);
    request.insert(http::field::host, sock->remote_ipaddr);
    request.insert(http::field::user_agent, "Boost.Beast/313");
    request.target(path);
    sock->response_to_file = 1;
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

int common_mr0102c::_recv_download_response(wyxcppnet::wyxsession* session) {
    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_file_parser& parser = sock->response_file();
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code ec;
    parser.get().body().open(session->url.c_str(), boost::beast::file_mode::write, ec);
    if (ec) {
        WYXLOG("((wyxsockhttp *)session->sock())->response_file().get().body().open '%s' "
               "failed <%d: %s>",
               session->url.c_str(), ec.value(), ec.message().c_str());
        return -1;
    }
    // Each read step fills what the buffer has room for; without room to
    // spare, a large body would come in steps of a few hundred bytes.
    try {
        sock->buffer().reserve(read_buffer_size);
    } catch (const std::exception&) {
        // Short of memory: the download still works, in smaller steps.
    }
    if (btp()->async_recv_some(session, 1) != 0) {
        WYXLOG("this->btp()->async_recv_some failed");
        return -1;
    }
    return 0;
}

int common_mr0102c::_recv_download_completed(wyxcppnet::wyxsession* session) {
    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_file_parser& parser = sock->response_file();
    boost::beast::error_code ec;
    parser.get().body().file().close(ec);
    if (ec) {
        WYXLOG("((wyxsockhttp *)session->sock())->response_file().get().body().file().close "
               "'%s' failed <%d: %s>",
               session->url.c_str(), ec.value(), ec.message().c_str());
        return -1;
    }
    const unsigned status = parser.get().result_int();
    if (status != 301 && status != 302)
        return 0;

    const auto field = parser.get().find(http::field::location);
    const std::string location =
        field == parser.get().end() ? std::string() : std::string(field->value());
    // A server that redirects in a circle would open sessions without end.
    if (chain_depth(session) >= max_redirects) {
        WYXLOG_FLUSH("redirect limit of %u reached, not following '%s'", max_redirects,
                     location.c_str());
        return -1;
    }
    std::string host;
    if (wyxcppbase::wyxutil::url_host(location, host) != 0) {
        WYXLOG("wyxutil::url_host failed");
        return -1;
    }
    std::uint16_t port = 0;
    if (wyxcppbase::wyxutil::url_port(location, port) != 0) {
        WYXLOG("wyxutil::url_port failed");
        return -1;
    }
    // The host part may carry ":port" (and user information), which name
    // resolution does not take; the port travels on its own.
    const bool ssl = location.compare(0, 8, "https://") == 0;
    wyxcppnet::wyxsession* child = wyxcppnet::wyxnetsrv::create_async_request(
        connect_host(host), port, wyxcppbase::env_get("nsid.mng.http"), "0x01-0x02-c", ssl,
        location, 0, 0, session, true, true, wyxcppnet::session_callback(),
        wyxcppnet::session_callback(),
        boost::bind(&common_mr0102c::_http_location_callback, this, boost::placeholders::_1,
                    boost::placeholders::_2));
    if (child == nullptr) {
        WYXLOG("wyxnetsrv::create_async_request failed");
        return -1;
    }
    return 0;
}

void common_mr0102c::_http_location_callback(wyxcppnet::wyxsession* parent,
                                              wyxcppnet::wyxsession* child) {
    if (child->errcode == wyxcppnet::session_ok)
        return;
    WYXLOG("subse %p failed <%d: %s>", static_cast<void*>(child), child->errcode,
           child->errstr.c_str());
    if (parent->errcode == wyxcppnet::session_ok)
        parent->errcode = wyxcppnet::session_failed;
}

wyxcppnet::wyxmodule* common_mr0102c_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                            const std::string& reserved_a,
                                            const std::string& note,
                                            const std::string& reserved_b) {
    try {
        return new (std::nothrow) common_mr0102c(btp, bsid, reserved_a, note, reserved_b);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace wyxproduct
