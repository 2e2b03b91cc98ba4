#include "module/common/common.mr0102c/common.mr0102c.h"

#include "log/wyxenv.h"
#include "log/wyxlog.h"
#include "module/common/common.mr0101c/get_request.h"
#include "module/common/common.mr0101c/module_steps.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxfile/wyxfile.h"
#include "wyxnetsrv/wyxnetsrv.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"
#include "wyxstring/gbk_chars.h"
#include "wyxutil/wyxutil.h"

#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/bind/bind.hpp>
#include <boost/system/errc.hpp>

#include <cstring>
#include <exception>
#include <limits>
#include <new>

namespace wyxproduct {

namespace http = boost::beast::http;

namespace {

const char download_dir[] = "downloads/";
const std::size_t download_dir_size = sizeof download_dir - 1;
// Room of the socket's read buffer while a body is written to the file.
constexpr std::size_t read_buffer_size = 512 * 1024;

// The file name in a local path that step 1 made.
std::string local_name(const std::string& local_path) {
    return local_path.compare(0, download_dir_size, download_dir) == 0
               ? local_path.substr(download_dir_size)
               : local_path;
}

bool starts_without_case(const std::string& text, const char* prefix) {
    const std::size_t size = std::strlen(prefix);
    if (text.size() < size)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        // ASCII only: a GBK byte never folds onto a letter of the prefix.
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i])
            return false;
    }
    return true;
}

// Sessions above this one in its chain of redirects.
unsigned chain_depth(const wyxcppnet::wyxsession* session) {
    unsigned depth = 0;
    // Parents wait for their child, so every link stays valid meanwhile.
    for (const wyxcppnet::wyxsession* up = session->psession;
         up != nullptr && depth <= common_mr0102c::max_redirects; up = up->psession)
        ++depth;
    return depth;
}

// A port as a URL writes it: decimal digits only, leading zeros allowed, a
// value from 1 to 65535; false, out untouched, for anything else.
bool port_of(const std::string& text, std::uint16_t& out) {
    unsigned value = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(digit - '0');
        if (value > 65535)
            return false;
    }
    if (value == 0)  // also an empty text
        return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace

common_mr0102c::common_mr0102c(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                               const std::string& reserved_a, const std::string& note,
                               const std::string& reserved_b)
    : wyxcppnet::wyxmodule(btp, bsid, reserved_a, note, reserved_b) {}

int common_mr0102c::process(wyxcppnet::wyxsession* session) {
    static constexpr module_step<common_mr0102c> steps[] = {
        {&common_mr0102c::_send_download_request, "this->_send_download_request failed"},
        {&common_mr0102c::_recv_download_response, "this->_recv_download_response failed"},
        {&common_mr0102c::_recv_download_completed, "this->_recv_download_completed failed"},
    };
    return run_module_step(__PRETTY_FUNCTION__, this, session, steps);
}

void common_mr0102c::detach(wyxcppnet::wyxsession*) {}

void common_mr0102c::reserved_a(void*, std::uint32_t) {}

bool common_mr0102c::is_safe_file_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (std::size_t at = 0, size = 0; at < name.size(); at += size) {
        size = wyxcppbase::gbk_char_size(name, at);
        // A double-byte character: its trail byte may look like "|" or "\".
        if (size == 2)
            continue;
        const unsigned char byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\?*:\"<>|", byte) != nullptr)
            return false;
    }
    return true;
}

boost::system::error_code common_mr0102c::file_name_error(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return boost::system::errc::make_error_code(boost::system::errc::is_a_directory);
    if (!is_safe_file_name(name))
        return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
    return boost::system::error_code();
}

common_mr0102c::location_scheme common_mr0102c::scheme_of(const std::string& location) {
    if (starts_without_case(location, "http://"))
        return location_scheme::http;
    if (starts_without_case(location, "https://"))
        return location_scheme::https;
    return location_scheme::unsupported;
}

bool common_mr0102c::split_host_part(const std::string& host_part, std::uint16_t default_port,
                                     host_port& out) {
    // The host ends at a query or fragment too: a name written after one is
    // no host of this URL.
    if (host_part.find_first_of("?#") != std::string::npos)
        return false;
    const std::string::size_type at = host_part.rfind('@');
    const std::string::size_type start = at == std::string::npos ? 0 : at + 1;
    std::string host;
    std::string::size_type colon = std::string::npos;  // before the port, if any
    if (start < host_part.size() && host_part[start] == '[') {
        const std::string::size_type close = host_part.find(']', start);
        if (close == std::string::npos)
            return false;
        host = host_part.substr(start + 1, close - start - 1);
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(host, ec);
        if (ec)
            return false;
        if (close + 1 < host_part.size()) {
            if (host_part[close + 1] != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = host_part.find(':', start);
        host = host_part.substr(start, colon == std::string::npos ? colon : colon - start);
    }
    // An empty name would resolve to this machine.
    if (host.empty())
        return false;
    std::uint16_t port = default_port;
    const std::string port_text =
        colon == std::string::npos ? std::string() : host_part.substr(colon + 1);
    if (!port_text.empty() && !port_of(port_text, port))
        return false;
    out.port = port;
    out.host.swap(host);
    return true;
}

int common_mr0102c::_send_download_request(wyxcppnet::wyxsession* session) {
    // The name is checked where the file is opened (step 2).
    const std::string file = download_dir + wyxcppbase::wyxfile::filename(session->url);
    std::string path;
    if (wyxcppbase::wyxutil::url_path(session->url, path) != 0) {
        WYXLOG("wyxutil::url_path failed");
        return -1;
    }
    session->url = file;
    static_cast<wyxcppnet::wyxsockhttp*>(session->sock())->response_to_file = 1;
    return send_get_request(__PRETTY_FUNCTION__, btp(), session, path);
}

int common_mr0102c::_recv_download_response(wyxcppnet::wyxsession* session) {
    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_file_parser& parser = sock->response_file();
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The name comes from the server's URL: one that cannot stand as a plain
    // file inside the folder fails as the file system would refuse it.
    boost::beast::error_code ec = file_name_error(local_name(session->url));
    if (!ec)
        m_file.open(parser.get().body(), session->url, ec);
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
    if (status != 301 && status != 302) {
        // The whole message is in: only now does it take the file's name.
        return m_file.commit(__PRETTY_FUNCTION__);
    }
    // A redirect's own body is no download: the chain leaves only the last file.
    m_file.discard(__PRETTY_FUNCTION__);

    const auto field = parser.get().find(http::field::location);
    const std::string location =
        field == parser.get().end() ? std::string() : std::string(field->value());
    // A server that redirects in a circle would open sessions without end.
    if (chain_depth(session) >= max_redirects) {
        WYXLOG_FLUSH("redirect limit of %u reached, not following '%s'", max_redirects,
                     printable(location).c_str());
        return -1;
    }
    std::string host_part;
    if (wyxcppbase::wyxutil::url_host(location, host_part) != 0) {
        WYXLOG("wyxutil::url_host failed");
        return -1;
    }
    // A relative Location, or another scheme, is never fetched over HTTP.
    const location_scheme scheme = scheme_of(location);
    if (scheme == location_scheme::unsupported) {
        WYXLOG("unsupported location '%s'", printable(location).c_str());
        return -1;
    }
    const bool ssl = scheme == location_scheme::https;
    host_port target;
    if (!split_host_part(host_part, ssl ? 443 : 80, target)) {
        WYXLOG("bad host in location '%s'", printable(location).c_str());
        return -1;
    }
    wyxcppnet::wyxsession* child = wyxcppnet::wyxnetsrv::create_async_request(
        target.host, target.port, wyxcppbase::env_get("nsid.mng.http"), "0x01-0x02-c", ssl,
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
