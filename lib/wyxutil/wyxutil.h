// Public: taking an absolute URL apart by plain text search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wyxcppbase {

// The URL form is scheme "://" host [":" port] "/" path. Nothing is decoded;
// user information, query and fragment stay as they are. On -1 the out
// argument is unchanged.
class wyxutil {
public:
    // out = the text between "://" and the next "/" (port included).
    static int url_host(const std::string& url, std::string& out);
    // out = the number after the host's first ":" modulo 65536 (0 without
    // digits); else 443 for "https://" URLs and 80 for all others.
    static int url_port(const std::string& url, std::uint16_t& out);
    // out = everything from the first "/" after the host to the end.
    static int url_path(const std::string& url, std::string& out);
    // True when url is longer than "http://" and starts with it exactly.
    static bool is_http(const std::string& url);
    // The decimal digits of text from position from on, modulo 65536, as a
    // port is read; 0 when none stand there.
    static std::uint16_t port_number(const std::string& text, std::size_t from);
};

}  // namespace wyxcppbase
