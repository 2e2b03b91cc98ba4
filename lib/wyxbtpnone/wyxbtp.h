// Public: the framing layer between business modules and the transport.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace wyxcppbase {
class wyxdbi;
}

namespace wyxcppnet {

class wyxntp;
class wyxsession;

// One per service, made by its factory on the service's transport. Results
// are 0 or -1; session operations run on the worker that holds the session.
class wyxbtp {
public:
    explicit wyxbtp(wyxntp* ntp) : m_ntp(ntp) {}
    virtual ~wyxbtp() = default;
    wyxbtp(const wyxbtp&) = delete;
    wyxbtp& operator=(const wyxbtp&) = delete;

    virtual int init(wyxcppbase::wyxdbi* rdbi, wyxcppbase::wyxdbi* ldbi) = 0;
    virtual int async_recv_head(wyxsession* session, std::uint32_t timeout) = 0;
    virtual int async_recv_head(wyxsession* session) = 0;
    virtual int async_recv_body(wyxsession* session, std::uint32_t timeout) = 0;
    virtual int async_recv_body(wyxsession* session) = 0;
    virtual int async_recv_some(wyxsession* session, std::uint32_t bytes,
                                std::uint32_t timeout) = 0;
    virtual int async_recv_some(wyxsession* session, std::uint32_t bytes) = 0;
    virtual int unpackaging_head(wyxsession* session) = 0;
    virtual int unpackaging_body(wyxsession* session) = 0;
    virtual int reserved_a(std::int32_t a) = 0;
    virtual int packaging_head(wyxsession* session, const std::string& bsid) = 0;
    // body may be null when body_len is 0.
    virtual int packaging_body(wyxsession* session, const unsigned char* body,
                               std::uint32_t body_size, std::uint32_t body_len) = 0;
    virtual int reserved_b(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                           std::int32_t e, std::int32_t f) = 0;
    virtual int async_send_head(wyxsession* session, std::uint32_t timeout) = 0;
    virtual int async_send_head(wyxsession* session) = 0;
    virtual int async_send_body(wyxsession* session, std::uint32_t timeout) = 0;
    virtual int async_send_body(wyxsession* session) = 0;
    virtual int async_send_buf(wyxsession* session, std::uint32_t timeout) = 0;
    virtual int async_send_buf(wyxsession* session) = 0;

    wyxntp* ntp() const { return m_ntp; }

    wyxntp* m_ntp;  // not owned
    std::map<std::string, std::string> params;
    std::string m_reserved;
    // The dispatcher picks a module for an unregistered bsid when this is "wyxbtpnone".
    std::string name;
};

// Signature of a framing-layer factory and of a plug-in's "wyxbtp_create" export.
using btp_create_fn = wyxbtp* (*)(wyxntp* ntp);

}  // namespace wyxcppnet
