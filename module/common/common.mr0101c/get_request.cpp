/*
 * Builds and sends an HTTP/1.1 GET. The target is checked and percent-escaped, the request on the
 * session's socket is filled with Host, User-Agent and the target, and then the transport frames
 * the request and starts an asynchronous send, in that order. printable renders control bytes
 * visibly for logging.
 */
#include "module/common/common.mr0101c/get_request.h"

#include "log/wyxlog.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxsession/wyxsession.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

namespace wyxproduct {

namespace http = boost::beast::http;

namespace {

const char k_hex_digits[] = "0123456789ABCDEF";

// Covers the C0 controls and DEL.
bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

void append_escaped(std::string& out, unsigned char byte) {
    out.push_back('%');
    // The high nibble comes first: byte 0xE4 becomes "%E4".
    out.push_back(k_hex_digits[byte >> 4]);
    out.push_back(k_hex_digits[byte & 0x0F]);
}

// An IPv6 literal stands in brackets, so its colons cannot read as a port.
std::string host_field(const std::string& host) {
    // "::1" becomes "[::1]". A name without a colon is left unchanged.
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (!is_control(byte)) {
            shown.push_back(c);
            continue;
        }
        // A tab appears in the log as "\x09".
        shown += "\\x";
        shown.push_back(k_hex_digits[byte >> 4]);
        shown.push_back(k_hex_digits[byte & 0x0F]);
    }
    return shown;
}

bool encode_request_target(const std::string& target, std::string& out) {
    std::string encoded;
    encoded.reserve(target.size());
    for (const char c : target) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Any control byte refuses the whole target, and out is left unchanged.
        if (is_control(byte))
            return false;
        // Space and bytes of 0x80 and above are escaped, so "/a b" becomes "/a%20b". Every other
        // printable byte, "%" included, passes through unchanged.
        if (byte == ' ' || byte >= 0x80)
            append_escaped(encoded, byte);
        else
            encoded.push_back(c);
    }
    // out changes only after the whole target has been checked.
    out.swap(encoded);
    return true;
}

int send_get_request(const char* caller, wyxcppnet::wyxbtp* btp, wyxcppnet::wyxsession* session,
                     const std::string& target) {
    std::string wire_target;
    if (!encode_request_target(target, wire_target)) {
        WYXLOG_AS(caller, "request target '%s' holds a control byte", printable(target).c_str());
        return -1;
    }
    // The static cast assumes that the session's socket is a wyxsockhttp.
    auto* sock = static_cast<wyxcppnet::wyxsockhttp*>(session->sock());
    wyxcppnet::wyxsockhttp::http_request& request = sock->request();
    request.version(11);
    request.method(http::verb::get);
    // The bare host the request named, whatever the port.
    request.insert(http::field::host, host_field(sock->remote_ipaddr));
    request.insert(http::field::user_agent, "Boost.Beast/313");
    request.target(wire_target);
    // The request must be complete before packaging_head, which is called before async_send_buf.
    if (btp->packaging_head(session, session->bsid) != 0) {
        WYXLOG_AS(caller, "this->btp()->packaging_head failed");
        return -1;
    }
    if (btp->async_send_buf(session) != 0) {
        WYXLOG_AS(caller, "this->btp()->async_send_buf failed");
        return -1;
    }
    return 0;
}

}  // namespace wyxproduct
