/*
 * URL parsing by plain text search: the host lies between "://" and the next "/", the path runs
 * from that "/" to the end, and the port comes from the host's colon or from the scheme. url_port
 * builds on url_host, and url_port calls port_number once it has found a colon.
 */
#include "wyxutil/wyxutil.h"

#include "log/wyxlog.h"

namespace wyxcppbase {

namespace {

const char k_scheme_end[] = "://";
const std::size_t k_scheme_end_len = 3;

// Position of the "/" that starts the path, or npos after logging why the
// URL has none, under the name of the operation that asked.
std::size_t find_path_start(const char* operation, const std::string& url)
{
    // The first "://" ends the scheme. Every later search starts after it, so a "/" inside the
    // scheme's marker is never taken as the path start.
    const std::size_t scheme_end = url.find(k_scheme_end);
    if (scheme_end == std::string::npos) {
        WYXLOG_AS(operation, "strstr '://' in '%s' return NULL", url.c_str());
        return std::string::npos;
    }
    const std::size_t host_start = scheme_end + k_scheme_end_len;
    const std::size_t slash = url.find('/', host_start);
    if (slash == std::string::npos) {
        WYXLOG_AS(operation, "strstr '/' in '%s' return NULL", url.c_str() + host_start);
        return std::string::npos;
    }
    return slash;
}

bool starts_with(const std::string& text, const char* prefix, std::size_t len)
{
    return text.size() >= len && text.compare(0, len, prefix) == 0;
}

}  // namespace

int wyxutil::url_host(const std::string& url, std::string& out)
{
    const std::size_t slash = find_path_start(__PRETTY_FUNCTION__, url);
    if (slash == std::string::npos)
        return -1;
    const std::size_t host_start = url.find(k_scheme_end) + k_scheme_end_len;
    out.assign(url, host_start, slash - host_start);
    return 0;
}

int wyxutil::url_port(const std::string& url, std::uint16_t& out)
{
    std::string host;
    if (url_host(url, host) != 0) {
        WYXLOG("wyxutil::url_host failed");
        return -1;
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        out = port_number(host, colon + 1);
    } else if (starts_with(url, "https://", 8)) {
        out = 443;
    } else {
        out = 80;
    }
    return 0;
}

int wyxutil::url_path(const std::string& url, std::string& out)
{
    const std::size_t slash = find_path_start(__PRETTY_FUNCTION__, url);
    if (slash == std::string::npos)
        return -1;
    out.assign(url, slash, std::string::npos);
    return 0;
}

bool wyxutil::is_http(const std::string& url)
{
    return url.size() > 7 && starts_with(url, "http://", 7);
}

std::uint16_t wyxutil::port_number(const std::string& text, std::size_t from)
{
    // Kept in 16 bits as the number wraps, with no range check.
    std::uint16_t port = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        // Wraps modulo 65536: "70000" gives 4464.
        port = static_cast<std::uint16_t>(port * 10u + static_cast<unsigned>(c - '0'));
    }
    return port;
}

}  // namespace wyxcppbase
