/*
 * Fakes the network transport for tests. Each connect, send and receive claims a slot on its
 * session with a fresh token, raises the session's async_count, and posts a completion to one of
 * the pool's io_contexts. That completion clears the token and reports the operation through
 * notify. Sessions come from _get_session, which reuses a free session or builds one, and always
 * gives it a new test_sock. Completions that hold_if picks are parked in m_held until release_held
 * posts them, so a test can keep an operation in flight.
 */
#include "test_transport.h"

#include "test_sock.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace varnex_test {

using wyxcppnet::session_callback;
using wyxcppnet::wyxsession;

test_transport::test_transport(int pool_size) : wyxntp(pool_size) {}

// Stops the io_contexts before dropping the held completions. The dropped closures are never run,
// so their sessions never see notify for those operations.
test_transport::~test_transport() {
    iocp.stop();
    std::lock_guard<std::mutex> lock(m_held_mutex);
    m_held.clear();
}

// Both listen overloads ignore their arguments, count the call and return whatever listen_result
// holds, so a test can make listening fail.
int test_transport::listen(const std::vector<std::string>&,
                           const std::vector<std::uint16_t>&, int) {
    ++listen_calls;
    return listen_result;
}

int test_transport::listen(const std::string&, std::uint16_t) {
    ++listen_calls;
    return listen_result;
}

// This accept overload always fails and is not counted in accept_calls.
int test_transport::async_accept(const std::string&, std::uint16_t) { return -1; }

int test_transport::async_accept() {
    ++accept_calls;
    return accept_result;
}

void test_transport::stop() {
    ++stop_calls;
    iocp.stop();
}

// Reuses a session from the free list after reset, or builds a new one with the transport's buffer
// sizes and registers it through add_session. Either way it gets a brand-new test_sock on the next
// io_context and counts one more live session of kind nr.
wyxsession* test_transport::_get_session(int nr) {
    auto* sock = new test_sock(iocp.next(), raw_tcp);
    wyxsession* session = take_free_session();
    if (session != nullptr) {
        session->reset();
    } else {
        session = new wyxsession();
        session->init_bufsize = init_bufsize;
        session->max_send_bufsize = max_send_bufsize;
        session->init_send_buf(init_bufsize);
        session->init_recv_buf(init_bufsize);
        session->m_md = md;
        add_session(session);
    }
    session->nr = nr;
    {
        // Under the pool lock, where the dispatcher reads it for a busy session.
        boost::recursive_mutex::scoped_lock lock(pool_mutex);
        session->m_sock = sock;
    }
    live_count[nr].fetch_add(1);
    return session;
}

wyxsession* test_transport::accept_one() {
    wyxsession* session = _get_session(wyxcppnet::nr_server);
    session->m_sock->remote_ipaddr = "127.0.0.2";
    session->m_sock->remote_port = 50000;
    session->on_release = get_netsrv_callback();
    // Raising async_count before posting keeps the session busy until the accept notification has
    // run.
    session->async_count.fetch_add(1);
    boost::asio::post(iocp.next(), [this, session] {
        notify(session, wyxcppnet::na_accept);
        ++completions;
    });
    return session;
}

int test_transport::_start(wyxsession* session, int slot, int na, bool hold,
                           std::function<void()> on_complete) {
    // The token is steady-clock nanoseconds plus the session's next sequence number, so two
    // operations started in the same nanosecond still differ. The completion later checks it to
    // know the slot is still its own.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const std::uint64_t token =
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
        session->next_na_seq();
    // Claiming the slot from 0 to the token fails when the slot is not 0, and then nothing is
    // counted or queued.
    if (!session->test_set_async_flag(slot, 0, token))
        return -1;
    // Counted before the completion is queued, so the session cannot look idle in between.
    session->async_count.fetch_add(1);
    boost::asio::io_context& io = iocp.next();
    auto complete = [this, &io, session, slot, na, token, on_complete] {
        boost::asio::post(io, [this, session, slot, na, token, on_complete] {
            // If the slot no longer holds this token, the completion is dropped silently: no
            // on_complete, no notify, no count.
            if (!session->test_set_async_flag(slot, token, 0))
                return;
            // on_complete runs first, so received data or an error code is in the session by the
            // time notify reports it.
            if (on_complete)
                on_complete();
            notify(session, na);
            ++completions;
        });
    };
    // A held completion is stored with its session and posted only by release_held; otherwise it
    // is posted at once.
    if (hold) {
        std::lock_guard<std::mutex> lock(m_held_mutex);
        m_held.emplace_back(session, complete);
    } else {
        complete();
    }
    return 0;
}

// A null session releases every held completion. The closures are taken out under the lock and run
// after it is dropped; each only posts, so their notify calls happen later on the I/O threads.
void test_transport::release_held(wyxsession* only) {
    std::vector<std::function<void()>> released;
    {
        std::lock_guard<std::mutex> lock(m_held_mutex);
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (only == nullptr || it->first == only) {
                released.push_back(it->second);
                it = m_held.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& complete : released)
        complete();
}

std::size_t test_transport::held_count() {
    std::lock_guard<std::mutex> lock(m_held_mutex);
    return m_held.size();
}

wyxsession* test_transport::async_connect(
    const std::string& bsid, const std::string& url, const std::string& host,
    std::uint16_t port, bool ssl, int value_index, std::uint64_t value,
    wyxsession* psession, bool pclosec, bool, session_callback on_connect,
    session_callback on_finish, session_callback on_release, std::uint32_t timeout) {
    // A session that should close with its parent needs a parent.
    if (pclosec && psession == nullptr)
        return nullptr;
    // Example: connect_fails = 2 makes the next two calls return nullptr and the third go through.
    if (connect_fails > 0) {
        --connect_fails;
        return nullptr;
    }
    wyxsession* session = _get_session(wyxcppnet::nr_client);
    session->bsid = bsid;
    session->url = url;
    session->set_value(value_index, value);
    session->on_connect = on_connect;
    session->on_finish = on_finish;
    session->on_release = on_release;
    session->m_sock->remote_ipaddr = host;
    session->m_sock->remote_port = port;
    session->m_sock->ssl = ssl ? 1 : 0;
    // A TLS session costs its stream here, as with the HTTP transport.
    if (ssl)
        session->m_sock->tcpssl_stream();
    session->pclosec = pclosec;
    session->psession = psession;
    session->connect_timeout = timeout;
    // The parent gains the child, one child_count if the child closes with it, and one async_count
    // for each callback given, from 0 to 3.
    if (psession != nullptr) {
        psession->children.push_back(session);
        if (pclosec)
            psession->child_count.fetch_add(1);
        for (const session_callback* cb : {&on_connect, &on_finish, &on_release}) {
            if (!cb->empty())
                psession->async_count.fetch_add(1);
        }
    }
    // Copied now, so changing connect_errcode later does not touch this connect; the error is set
    // only if the session has none yet. Connects are never held.
    const int errcode = connect_errcode;
    _start(session, wyxcppnet::async_slot_connect, wyxcppnet::na_connect, false,
           [session, errcode] {
               if (errcode != 0 && session->errcode == 0) {
                   session->errcode = errcode;
                   if (errcode == wyxcppnet::session_timeout)
                       session->errstr = "connect timeout with '8' seconds";
               }
           });
    return session;
}

wyxsession* test_transport::async_connect(
    const std::string& bsid, const std::string& url, const std::string& host,
    std::uint16_t port, bool ssl, int value_index, std::uint64_t value,
    wyxsession* psession, bool pclosec, bool reserved, session_callback on_connect,
    session_callback on_finish, session_callback on_release) {
    // Delegates with the transport's connect_timeout member as the timeout.
    return async_connect(bsid, url, host, port, ssl, value_index, value, psession,
                         pclosec, reserved, on_connect, on_finish, on_release,
                         connect_timeout);
}

// The bytes are neither read nor copied; only the call is counted and completed as na_send.
int test_transport::async_send(wyxsession* session, const unsigned char*,
                               std::uint32_t, std::uint32_t, std::uint32_t) {
    ++sends;
    const bool hold = hold_if && hold_if(session, wyxcppnet::async_slot_send);
    return _start(session, wyxcppnet::async_slot_send, wyxcppnet::na_send, hold, {});
}

int test_transport::async_send(wyxsession* session, const unsigned char* buf,
                               std::uint32_t bufsize, std::uint32_t buflen) {
    return async_send(session, buf, bufsize, buflen, send_timeout);
}

// bytes and timeout are unused. The reply text is copied when the receive starts, so changing
// response afterwards affects only later receives.
int test_transport::async_recv(wyxsession* session, unsigned char* buf,
                               std::uint32_t bufsize, std::uint32_t,
                               std::uint32_t) {
    ++recvs;
    const std::string text = response;
    const bool hold = hold_if && hold_if(session, wyxcppnet::async_slot_recv);
    return _start(session, wyxcppnet::async_slot_recv, wyxcppnet::na_recv, hold,
                  [session, buf, bufsize, text] {
                      // Copies at most bufsize bytes: with the reply "payload" (7 bytes) and
                      // bufsize 4, n is 4, buf gets "payl" and recv_bodylen is 4.
                      const std::uint32_t n =
                          std::min<std::uint32_t>(bufsize, static_cast<std::uint32_t>(text.size()));
                      std::memcpy(buf, text.data(), n);
                      session->recv_bodylen = n;
                  });
}

int test_transport::async_recv(wyxsession* session, unsigned char* buf,
                               std::uint32_t bufsize, std::uint32_t bytes) {
    return async_recv(session, buf, bufsize, bytes, recv_timeout);
}

// Both async_recv_some overloads behave exactly as async_recv.
int test_transport::async_recv_some(wyxsession* session, unsigned char* buf,
                                    std::uint32_t bufsize, std::uint32_t bytes,
                                    std::uint32_t timeout) {
    return async_recv(session, buf, bufsize, bytes, timeout);
}

int test_transport::async_recv_some(wyxsession* session, unsigned char* buf,
                                    std::uint32_t bufsize, std::uint32_t bytes) {
    return async_recv(session, buf, bufsize, bytes, recv_timeout);
}

}  // namespace varnex_test
