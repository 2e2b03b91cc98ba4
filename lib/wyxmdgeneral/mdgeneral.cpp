/*
 * Routes each session event (accept, connect, send, receive, module) to a log line, another read
 * through the framing layer, or a module step. A module step creates the session's module from its
 * bsid and then runs process. The constructor binds the handler slots to the virtual handlers, and
 * the destructor stops the server before the object goes. Every failure is logged and marks
 * errcode -1 unless an earlier error is already recorded. Events that arrive with a nonzero
 * errcode are only logged.
 */
#include "wyxmdgeneral/mdgeneral.h"

#include "log/wyxlog.h"
#include "wyxbtpnone/wyxbtp.h"
#include "wyxmd/wyxmodule.h"
#include "wyxntphttp/wyxntp.h"
#include "wyxsockhttp/wyxsock.h"

#include <boost/bind/bind.hpp>

#include <new>

namespace wyxcppnet {

namespace {

// The transport type of the HTTP transport.
constexpr int k_http_transport = 6;

// send_state bits the framing layer sets for a head and a body.
constexpr uint32_t k_send_head_bit = 1;
constexpr uint32_t k_send_body_bit = 2;

// A handler's failure keeps the first error recorded.
void mark_failed(wyxsession* session) {
    // Only a zero errcode is replaced, so an earlier code stays; e.g. 104 stays 104 while 0
    // becomes -1.
    if (session->errcode == 0)
        session->errcode = -1;
}

// Without a socket object, log lines show an empty address and port 0.
const char* remote_ipaddr(wyxsession* session) {
    return session->sock() != nullptr ? session->sock()->remote_ipaddr.c_str() : "";
}

int remote_port(wyxsession* session) {
    return session->sock() != nullptr ? session->sock()->remote_port.load() : 0;
}

wyxbtp* layer_of(wyxsession* session) { return session->md()->btp(); }

}  // namespace

// With nothrow new, a failed allocation returns null instead of throwing.
wyxmd* wyxmdgeneral_create() { return new (std::nothrow) wyxmdgeneral(); }

wyxmdgeneral::wyxmdgeneral() : m_name("wyxmdgeneral") {
    // Bound through the virtual table, so a further override is the one called.
    using boost::placeholders::_1;
    m_onaccept = boost::bind(&wyxmd::onaccept, this, _1);
    m_onconnect = boost::bind(&wyxmd::onconnect, this, _1);
    m_onsend = boost::bind(&wyxmd::onsend, this, _1);
    m_onrecv = boost::bind(&wyxmd::onrecv, this, _1);
    m_onclose = boost::bind(&wyxmd::onclose, this, _1);
    m_onmodule = boost::bind(&wyxmd::onmodule, this, _1);
}

wyxmdgeneral::~wyxmdgeneral() {
    // The workers call the handlers of this object: end them while it is whole.
    destroy_server();
}

const std::string& wyxmdgeneral::name() { return m_name; }

int wyxmdgeneral::_module_step(wyxsession* session, const char* handler) {
    // create_module runs first so that process runs on the module made from session->bsid; either
    // failure ends the step and marks the session failed.
    if (create_module(session, session->bsid) != 0) {
        WYXLOG_AS(handler, "this->create_module failed");
        mark_failed(session);
        return -1;
    }
    if (session->module()->process(session) != 0) {
        WYXLOG_AS(handler, "session->module()->process failed");
        mark_failed(session);
        return -1;
    }
    return 0;
}

void wyxmdgeneral::onaccept(wyxsession* session) {
    if (session->errcode != 0) {
        WYXLOG("accept '%s:%d' failed <%d: %s>", remote_ipaddr(session),
               remote_port(session), session->errcode, session->errstr.c_str());
        return;
    }
    wyxbtp* layer = layer_of(session);
    // A layer named wyxbtpnone has no head to read, so the accept goes straight to a module step.
    if (layer->name == "wyxbtpnone") {
        _module_step(session, __PRETTY_FUNCTION__);
        return;
    }
    // Otherwise a head read is started, and the handler returns without running the module.
    if (layer->async_recv_head(session) != 0) {
        WYXLOG("session->md()->btp()->async_recv_head failed");
        mark_failed(session);
        return;
    }
    // The accept itself is not a step the module sees.
    session->step.fetch_sub(1);
}

void wyxmdgeneral::onconnect(wyxsession* session) {
    if (session->errcode != 0) {
        WYXLOG("connect '%s:%d' failed <%d: %s>", remote_ipaddr(session),
               remote_port(session), session->errcode, session->errstr.c_str());
        return;
    }
    _module_step(session, __PRETTY_FUNCTION__);
}

void wyxmdgeneral::onsend(wyxsession* session) {
    if (session->errcode != 0) {
        WYXLOG("send to '%s:%d' failed <%d: %s>", remote_ipaddr(session),
               remote_port(session), session->errcode, session->errstr.c_str());
        return;
    }
    // Only the head and body bits are cleared, and the module runs only once no other bit remains;
    // e.g. 0b111 becomes 0b100 and returns, while 0b011 becomes 0 and goes on.
    session->send_state &= ~(k_send_head_bit | k_send_body_bit);
    if (session->send_state != 0)
        return;
    // Slot 0 at 1: the requester wants nothing after the send.
    if (session->values[0].load() == 1)
        return;
    _module_step(session, __PRETTY_FUNCTION__);
}

void wyxmdgeneral::onrecv(wyxsession* session) {
    if (session->errcode != 0) {
        WYXLOG("recv from '%s:%d' failed <%d: %s>", remote_ipaddr(session),
               remote_port(session), session->errcode, session->errstr.c_str());
        return;
    }
    wyxbtp* layer = layer_of(session);

    // On the HTTP transport, recv_state 1 unpacks the head and recv_state 2 the body; other
    // transports unpack both in one pass below.
    if (m_ntp != nullptr && m_ntp->type == k_http_transport) {
        if (session->recv_state == 1) {
            if (layer->unpackaging_head(session) != 0) {
                WYXLOG("session->md()->btp()->unpackaging_head failed");
                mark_failed(session);
                return;
            }
            // recv_continue at 1 asks for another head read instead of a module step.
            if (session->recv_continue == 1) {
                if (layer->async_recv_head(session) != 0) {
                    WYXLOG("session->md()->btp()->async_recv_head failed");
                    mark_failed(session);
                }
                return;
            }
            // A nonzero recv_bytes after the head starts a body read; step is lowered first, as in
            // onaccept, so the read is not counted as a module step.
            if (session->recv_bytes != 0) {
                session->step.fetch_sub(1);
                if (layer->async_recv_body(session) != 0) {
                    WYXLOG("session->md()->btp()->async_recv_body failed");
                    mark_failed(session);
                }
                return;
            }
            // With no body to read, the module runs on the head alone.
            _module_step(session, __PRETTY_FUNCTION__);
            return;
        }
        // The body is unpacked only while recv_body_ready is 0; otherwise the module runs on it as
        // it stands.
        if (session->recv_state == 2 && session->recv_body_ready == 0) {
            if (layer->unpackaging_body(session) != 0) {
                WYXLOG("session->md()->btp()->unpackaging_body failed");
                mark_failed(session);
                return;
            }
        }
        _module_step(session, __PRETTY_FUNCTION__);
        return;
    }

    if (layer->unpackaging_head(session) != 0) {
        WYXLOG("session->md()->btp()->unpackaging_head failed");
        mark_failed(session);
        return;
    }
    // recv_bytes moves out of the head length into the body length before the body is unpacked;
    // e.g. headlen 120 with 20 bytes becomes headlen 100 and bodylen 20.
    const uint32_t body_bytes = session->recv_bytes;
    if (body_bytes != 0) {
        session->recv_headlen -= body_bytes;
        session->recv_bodylen = body_bytes;
        session->recv_bytes = 0;
        if (layer->unpackaging_body(session) != 0) {
            WYXLOG("session->md()->btp()->unpackaging_body failed");
            mark_failed(session);
            return;
        }
    }
    _module_step(session, __PRETTY_FUNCTION__);
}

// Closing needs no work from this dispatcher.
void wyxmdgeneral::onclose(wyxsession*) {}

void wyxmdgeneral::onmodule(wyxsession* session) {
    // A module event carrying an error is only logged, and the module is not run.
    if (session->errcode != 0) {
        WYXLOG("session->errcode is '%d' and session->errstr is '%s'",
               session->errcode, session->errstr.c_str());
        return;
    }
    _module_step(session, __PRETTY_FUNCTION__);
}

}  // namespace wyxcppnet
