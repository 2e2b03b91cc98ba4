/*
 * Implements the headless framing layer: packaging only installs the body in the session,
 * unpacking and the reserved calls do nothing, and every head operation falls through to the
 * matching body operation. Sends start at send_buf + send_headlen and reads at recv_buf +
 * recv_headlen, so packaging a body sets send_headlen to 0 first. Each untimed overload reads the
 * transport's send_timeout or recv_timeout and forwards to the timed one. The timed sends and
 * reads set send_state or recv_state to 2 and then start the transport's asynchronous call.
 */
#include "wyxbtpnone/btpnone.h"

#include "log/wyxlog.h"
#include "wyxntphttp/wyxntp.h"
#include "wyxsession/wyxsession.h"

#include <new>

namespace wyxcppnet {

wyxbtpnone::wyxbtpnone(wyxntp* ntp) : wyxbtp(ntp) { name = "wyxbtpnone"; }

wyxbtp* wyxbtpnone_create(wyxntp* ntp) { return new (std::nothrow) wyxbtpnone(ntp); }

int wyxbtpnone::init(wyxcppbase::wyxdbi*, wyxcppbase::wyxdbi*) { return 0; }

int wyxbtpnone::unpackaging_head(wyxsession*) { return 0; }

int wyxbtpnone::unpackaging_body(wyxsession*) { return 0; }

int wyxbtpnone::reserved_a(std::int32_t) { return 0; }

int wyxbtpnone::packaging_head(wyxsession*, const std::string&) { return 0; }

int wyxbtpnone::reserved_b(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           std::int32_t) {
    return 0;
}

int wyxbtpnone::packaging_body(wyxsession* session, const unsigned char* body,
                               std::uint32_t body_size, std::uint32_t body_len) {
    // A null body passes only with a zero length: (nullptr, 0, 0) is accepted, and (nullptr, 8, 4)
    // is refused here before the size check.
    if (body == nullptr && body_len != 0) {
        WYXLOG("invalid parameter[body is NULL and body_len is '%u']", body_len);
        return -1;
    }
    // body_len counts the bytes in use out of body_size, so a length of 10 in a buffer of 8 is
    // refused before the session is touched.
    if (body_size < body_len) {
        WYXLOG("invalid parameter[body_size '%u' is less than body_len '%u']", body_size,
               body_len);
        return -1;
    }
    // With no head, the body must start at the front of the send buffer, because send_behind_head
    // offsets by send_headlen. A value left from an earlier packaging would shift the start.
    session->send_headlen = 0;
    if (session->set_send_body(body, body_size, body_len) != 0) {
        WYXLOG("session->set_send_body failed");
        return -1;
    }
    return 0;
}

namespace {

// The send of the body behind the head, for both the body and the buffer
// operation; the failure line names the operation that called it.
int send_behind_head(wyxntp* ntp, wyxsession* session, std::uint32_t timeout,
                     const char* function) {
    // send_state is set to 2 before the transport is asked, so a failed call leaves it at 2 as
    // well.
    session->send_state = 2;
    // The transport gets the room behind the head, send_bufsize - send_headlen, and send_bodylen
    // as the amount to send. After packaging_body, send_headlen is 0 and the offset is zero.
    if (ntp->async_send(session, session->send_buf + session->send_headlen,
                        session->send_bufsize - session->send_headlen, session->send_bodylen,
                        timeout) != 0) {
        WYXLOG_AS(function, "this->ntp()->async_send failed");
        return -1;
    }
    return 0;
}

// Starts a read into the receive buffer at offset: -1 when offset lies past
// the buffer, whose remaining size would otherwise wrap into a huge read.
template <typename Read>
int recv_at(wyxsession* session, std::uint32_t offset, const char* function, Read read) {
    // recv_state becomes 2 even when the offset check below refuses the read.
    session->recv_state = 2;
    // With recv_bufsize 100, offset 100 gives a zero-size read and is allowed. Offset 101 would
    // make 100 - 101 wrap to 4294967295, so it is refused.
    if (offset > session->recv_bufsize) {
        WYXLOG_AS(function, "invalid parameter[recv offset '%u' is beyond recv_bufsize '%u']",
                  offset, session->recv_bufsize);
        return -1;
    }
    if (read(session->recv_buf + offset, session->recv_bufsize - offset) != 0) {
        WYXLOG_AS(function, "this->ntp()->async_recv failed");
        return -1;
    }
    return 0;
}

}  // namespace

int wyxbtpnone::async_send_body(wyxsession* session, std::uint32_t timeout) {
    return send_behind_head(ntp(), session, timeout, __PRETTY_FUNCTION__);
}

int wyxbtpnone::async_send_buf(wyxsession* session, std::uint32_t timeout) {
    return send_behind_head(ntp(), session, timeout, __PRETTY_FUNCTION__);
}

int wyxbtpnone::async_recv_body(wyxsession* session, std::uint32_t timeout) {
    // When recv_continue is 1, the read resumes after the body bytes already held: headlen 0 and
    // bodylen 40 read into recv_buf + 40. Any other value writes from the head's end again.
    std::uint32_t offset = session->recv_headlen;
    if (session->recv_continue == 1) offset += session->recv_bodylen;
    return recv_at(session, offset, __PRETTY_FUNCTION__, [&](unsigned char* at, std::uint32_t size) {
        return ntp()->async_recv(session, at, size, session->recv_bytes, timeout);
    });
}

// Reads behind the head whatever recv_continue says.
int wyxbtpnone::async_recv_some(wyxsession* session, std::uint32_t bytes, std::uint32_t timeout) {
    // The caller's bytes goes to the transport in place of recv_bytes. Because the offset ignores
    // recv_bodylen, body bytes held from an earlier read may be overwritten.
    return recv_at(session, session->recv_headlen, __PRETTY_FUNCTION__,
                   [&](unsigned char* at, std::uint32_t size) {
                       return ntp()->async_recv_some(session, at, size, bytes, timeout);
                   });
}

int wyxbtpnone::async_recv_head(wyxsession* session, std::uint32_t timeout) {
    // A head read is a body read, with the same offset rule, the same recv_state and the caller's
    // timeout.
    if (async_recv_body(session, timeout) != 0) {
        WYXLOG("this->async_recv_body failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_recv_head(wyxsession* session) {
    // The transport's recv_timeout is read on each call, so a change to it applies from the next
    // read on.
    if (async_recv_head(session, ntp()->recv_timeout) != 0) {
        WYXLOG("this->async_recv_head failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_recv_body(wyxsession* session) {
    if (async_recv_body(session, ntp()->recv_timeout) != 0) {
        WYXLOG("this->async_recv_body failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_recv_some(wyxsession* session, std::uint32_t bytes) {
    if (async_recv_some(session, bytes, ntp()->recv_timeout) != 0) {
        WYXLOG("this->async_recv_some failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_send_head(wyxsession* session, std::uint32_t timeout) {
    // A head send is a body send: same offset, same send_state, same transport call.
    if (async_send_body(session, timeout) != 0) {
        WYXLOG("this->async_send_body failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_send_head(wyxsession* session) {
    // The transport's send_timeout is read on each call, as for reads.
    if (async_send_head(session, ntp()->send_timeout) != 0) {
        WYXLOG("this->async_send_head failed");
        return -1;
    }
    return 0;
}

int wyxbtpnone::async_send_body(wyxsession* session) {
    if (async_send_body(session, ntp()->send_timeout) != 0) {
        WYXLOG("this->async_send_body failed");
        return -1;
    }
    return 0;
}

// The buffer send and the body send run the same helper; only the function name in a failure line
// differs.
int wyxbtpnone::async_send_buf(wyxsession* session) {
    if (async_send_buf(session, ntp()->send_timeout) != 0) {
        WYXLOG("this->async_send_buf failed");
        return -1;
    }
    return 0;
}

}  // namespace wyxcppnet
