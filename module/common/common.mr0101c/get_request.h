// Public: the GET request both download modules send (bsids "0x01-0x01-c"
// and "0x01-0x02-c"), with a target that cannot split or bend the request.
#pragma once

#include <string>

namespace wyxcppnet {
class wyxbtp;
class wyxsession;
}  // namespace wyxcppnet

namespace wyxproduct {

// The target as it goes on the wire: a space and every byte 0x80-0xFF
// percent-encoded, everything else as it stands (nothing is decoded, an
// escape already in the text stays). False, out untouched, when the target
// holds a control byte (0x00-0x1F or 0x7F): such a target would end the
// request line or the request early, so no form of it is sent.
bool encode_request_target(const std::string& target, std::string& out);

// Text for a log line: control bytes as "\xHH", so the line cannot be split
// or forged by the server's text it reports.
std::string printable(const std::string& text);

// Fills the session socket's request (HTTP/1.1 GET, Host the bare host the
// request named, an IPv6 literal in brackets, User-Agent "Boost.Beast/313",
// the encoded target), packs it and starts sending it through btp with the
// default send timeout. 0, or -1 after a failure line under caller (the
// module's step that sends).
int send_get_request(const char* caller, wyxcppnet::wyxbtp* btp, wyxcppnet::wyxsession* session,
                     const std::string& target);

}  // namespace wyxproduct
