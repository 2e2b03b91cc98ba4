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
// starts a child request of the same bsid for its Location, closed with this
// session; a failed child fails this session.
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
    // The host to connect to from a URL's host part: without user
    // information, without ":port", an IPv6 literal without its brackets.
    static std::string connect_host(const std::string& host_part);

private:
    download_file m_file;  // this session's body, until it is complete
};

// The built-in factory; null when memory is short.
wyxcppnet::wyxmodule* common_mr0102c_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                            const std::string& reserved_a,
                                            const std::string& note,
                                            const std::string& reserved_b);

}  // namespace wyxproduct
