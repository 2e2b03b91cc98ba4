// Public: the module that fetches one HTTP resource into memory (bsid "0x01-0x01-c").
#pragma once

#include "wyxmd/wyxmodule.h"

#include <cstdint>
#include <string>

namespace wyxproduct {

// GET of the session's target; the whole response lands in the socket's
// string-body response, which the session's completion callbacks read.
class common_mr0101c : public wyxcppnet::wyxmodule {
public:
    common_mr0101c(wyxcppnet::wyxbtp* btp, const std::string& bsid, const std::string& reserved_a,
                   const std::string& note, const std::string& reserved_b);

    // Step 1 sends the request, step 2 starts reading, step 3 is the end.
    int process(wyxcppnet::wyxsession* session) override;
    void detach(wyxcppnet::wyxsession* session) override;
    void reserved_a(void* arg, std::uint32_t size) override;

    int _send_download_request(wyxcppnet::wyxsession* session);
    int _recv_download_response(wyxcppnet::wyxsession* session);
};

// The built-in factory; null when memory is short.
wyxcppnet::wyxmodule* common_mr0101c_create(wyxcppnet::wyxbtp* btp, const std::string& bsid,
                                            const std::string& reserved_a,
                                            const std::string& note,
                                            const std::string& reserved_b);

}  // namespace wyxproduct
