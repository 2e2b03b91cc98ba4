// Public: the module that downloads a full URL into "downloads/" and follows
// redirects (bsid "0x01-0x02-c").
#pragma once

#include "module/common/common.mr0102c/download_file.h"
#include "wyxmd/wyxmodule.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace wyxproduct {

// The session's url is a full URL; the body goes to "downloads/" + the URL's
// file name, which it takes only once the whole message is in (a failed
// download leaves an earlier file of that name as it was). A 301 or 302
// whose Location is an http or https URL starts a child request of the same
// bsid for it, closed with this session; a failed child fails this session.
// Any other Location fails the download.
class common_mr0102c : public wyxcppnet::wyxmodule {
public:
    // Redirects one download may follow; the next one fails the chain.
    static constexpr unsigned max_redirects = 20;

    common_mr0102c(wyxcppnet::wyxbtp* btp, const std::string& bsid, const std::string& reserved_a,
                   const std::string& note, const std::string& reserved_b);

    // Step 1 sends the request, step 2 opens the file and starts reading,
    // step 3 closes the file and follows a redirect.
    int process(wyxcppnet::wyxsession* session) override;
    void detach(wyxcppnet::wyxsession* session) override;
    void reserved_a(void* arg, std::uint32_t size) override;

    int _send_download_request(wyxcppnet::wyxsession* session);
    int _recv_download_response(wyxcppnet::wyxsession* session);
    int _recv_download_completed(wyxcppnet::wyxsession* session);
    // Completion of a redirect's child: a failed child fails the parent.
    void _http_location_callback(wyxcppnet::wyxsession* parent, wyxcppnet::wyxsession* child);

    // True when name can stand as one file inside "downloads/": not empty,
    // not "." or "..", no control byte and none of the characters that no
    // portable file name holds (including the "?" of a query). GBK-aware.
    static bool is_safe_file_name(const std::string& name);
    // Why the file system would refuse name inside "downloads/": EISDIR for
    // a name of the folder itself or its parent ("", ".", ".."), EINVAL for
    // any other unsafe name; no error for a safe one.
    static boost::system::error_code file_name_error(const std::string& name);
    // Where a redirect may lead: only these two schemes, in any case.
    enum class location_scheme { unsupported, http, https };
    static location_scheme scheme_of(const std::string& location);

    struct host_port {
        std::string host;
        std::uint16_t port = 0;
    };
    // What a URL's host part (as wyxutil::url_host gives it) connects to:
    // the host after the last "@" (user information is never used), an IPv6
    // literal without its brackets, and the port after the host's ":",
    // default_port when nothing follows the host or its ":". False, out
    // untouched, when the text holds a "?" or "#" (the host would run into a
    // query or fragment), when no host is left, when a bracketed host is
    // unclosed, no IPv6 address, or followed by anything but ":", or when
    // the port is not decimal digits alone (leading zeros allowed) with a
    // value from 1 to 65535.
    static bool split_host_part(const std::string& host_part, std::uint16_t default_port,
                                host_port& out);

private:
    download_file m_file;  // this session's body, until it is complete
};

// The built-in factory; null when memory is short.
wyxcppnet::wyxmodule* common_mr0102c_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                            const std::string& reserved_a,
                                            const std::string& note,
                                            const std::string& reserved_b);

}  // namespace wyxproduct
