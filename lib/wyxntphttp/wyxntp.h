// Public: the abstract network transport and the session pool every transport shares.
#pragma once

#include "wyxiocp/wyxiocp.h"
#include "wyxsession/wyxsession.h"

#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace wyxcppnet {

class wyxmd;

// Owns its io_context pool and every session it created; sessions are freed
// only by close_all (the destructor). The six settings, notify, md, params
// and netsrv_callback are written while the service is created and only read
// afterwards.
class wyxntp {
public:
    // pool_size 0 makes the io_context pool throw std::runtime_error.
    explicit wyxntp(int pool_size);
    // close_all(); the derived transport has stopped the io_context pool before.
    virtual ~wyxntp();
    wyxntp(const wyxntp&) = delete;
    wyxntp& operator=(const wyxntp&) = delete;

    // addrmode 1 pairs ipaddrs[i] with ports[i], 2 combines every address with every port.
    virtual int listen(const std::vector<std::string>& ipaddrs,
                       const std::vector<std::uint16_t>& ports, int addrmode) = 0;
    virtual int listen(const std::string& ipaddr, std::uint16_t port) = 0;
    // One accept on the listener of ipaddr:port; nothing calls it.
    virtual int async_accept(const std::string& ipaddr, std::uint16_t port) = 0;
    // One accept on every listener.
    virtual int async_accept() = 0;
    // Starts a client session; null on failure. The session stays the pool's.
    virtual wyxsession* async_connect(const std::string& bsid, const std::string& url,
                                      const std::string& host, std::uint16_t port, bool ssl,
                                      int value_index, std::uint64_t value,
                                      wyxsession* psession, bool pclosec, bool reserved,
                                      session_callback on_connect, session_callback on_finish,
                                      session_callback on_release,
                                      std::uint32_t timeout) = 0;
    // The same with connect_timeout.
    virtual wyxsession* async_connect(const std::string& bsid, const std::string& url,
                                      const std::string& host, std::uint16_t port, bool ssl,
                                      int value_index, std::uint64_t value,
                                      wyxsession* psession, bool pclosec, bool reserved,
                                      session_callback on_connect, session_callback on_finish,
                                      session_callback on_release) = 0;
    virtual int async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t buflen, std::uint32_t timeout) = 0;
    virtual int async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t buflen) = 0;
    virtual int async_recv(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t bytes, std::uint32_t timeout) = 0;
    virtual int async_recv(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t bytes) = 0;
    virtual int async_recv_some(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                                std::uint32_t bytes, std::uint32_t timeout) = 0;
    virtual int async_recv_some(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                                std::uint32_t bytes) = 0;
    virtual void stop() = 0;

    // Session pool; every operation is safe from any thread (pool_mutex).
    // Appends s and gives it the next index (1 for the first session).
    void add_session(wyxsession* s);
    // The session released longest ago, or null when none is free. The caller
    // resets it and gives it a role and a socket.
    wyxsession* take_free_session();
    // A copy of session_list, entry 0 (null) included.
    void sessions(std::vector<wyxsession*>& out);
    // Deletes the socket (lowering live_count of the role), writes the close
    // summary, resets the session and queues its index for reuse. A null
    // session, one of another pool or one already queued is left alone.
    void release_session(wyxsession* s);
    // Releases and deletes every session; the pool is empty afterwards.
    void close_all();
    session_callback get_netsrv_callback() const { return netsrv_callback; }

    wyxiocp iocp;
    boost::recursive_mutex pool_mutex;
    boost::function<void(wyxsession* session, int na)> notify;
    std::uint32_t init_bufsize;
    std::uint32_t max_send_bufsize;
    std::uint32_t connect_timeout;  // seconds
    std::uint32_t send_timeout;
    std::uint32_t recv_timeout;
    std::uint32_t accept_limit;
    // Sessions of each role that hold a socket, indexed by nr_code (0 unused).
    std::atomic<std::int32_t> live_count[3];
    std::int32_t type;  // 6 for the HTTP transport
    std::map<std::string, std::string> params;
    wyxmd* md;
    std::vector<wyxsession*> session_list;  // entry 0 is always null
    std::deque<std::uint32_t> free_indexes;  // oldest release first
    session_callback netsrv_callback;
};

// Signature of a transport factory and of a plug-in's "wyxntp_create" export.
using ntp_create_fn = wyxntp* (*)(int iocp_size);

}  // namespace wyxcppnet
