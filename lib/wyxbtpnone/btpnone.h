// Public: the framing layer without a head: buffers go to the transport unchanged.
#pragma once

#include "wyxbtpnone/wyxbtp.h"

namespace wyxcppnet {

class wyxbtpnone : public wyxbtp {
public:
    explicit wyxbtpnone(wyxntp* ntp);

    int init(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi) override;
    // Without a head, reading or sending a head is reading or sending the body.
    int async_recv_head(wyxsession* session, std::uint32_t timeout) override;
    int async_recv_head(wyxsession* session) override;
    int async_recv_body(wyxsession* session, std::uint32_t timeout) override;
    int async_recv_body(wyxsession* session) override;
    int async_recv_some(wyxsession* session, std::uint32_t bytes,
                        std::uint32_t timeout) override;
    int async_recv_some(wyxsession* session, std::uint32_t bytes) override;
    int unpackaging_head(wyxsession* session) override;
    int unpackaging_body(wyxsession* session) override;
    int reserved_a(std::int32_t a) override;
    int packaging_head(wyxsession* session, const std::string& bsid) override;
    int packaging_body(wyxsession* session, const unsigned char* body,
                       std::uint32_t body_size, std::uint32_t body_len) override;
    int reserved_b(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                   std::int32_t e, std::int32_t f) override;
    int async_send_head(wyxsession* session, std::uint32_t timeout) override;
    int async_send_head(wyxsession* session) override;
    int async_send_body(wyxsession* session, std::uint32_t timeout) override;
    int async_send_body(wyxsession* session) override;
    int async_send_buf(wyxsession* session, std::uint32_t timeout) override;
    int async_send_buf(wyxsession* session) override;
};

// The built-in framing-layer factory; null when there is no memory.
wyxbtp* wyxbtpnone_create(wyxntp* ntp);

}  // namespace wyxcppnet
