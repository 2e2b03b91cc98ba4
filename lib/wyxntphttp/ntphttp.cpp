/*
 * Runs the HTTP/HTTPS transport's lifetime, its session supply and the steps its asynchronous
 * operations share. _get_session pairs a new socket object on the next io_context with a pooled or
 * new session. Each operation then calls _start_operation to get a timer on that socket's executor
 * and a token that claims the session's slot. A timeout handler that wins the slot ends in
 * _expire, which records the timeout and cancels the socket's pending work.
 */
#include "wyxntphttp/ntphttp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/chrono/system_clocks.hpp>

#include <chrono>
#include <new>

namespace wyxcppnet {

wyxntp* wyxntphttp_create(int pool_size) {
    // The pool refuses size 0 with an exception; a factory answers null.
    try {
        // new(std::nothrow) only turns allocation failure into null; the catch covers exceptions
        // from the constructor.
        return new (std::nothrow) wyxntphttp(pool_size);
    } catch (const std::exception&) {
        return nullptr;
    }
}

wyxntphttp::wyxntphttp(int pool_size) : wyxntp(pool_size) { type = 6; }

wyxntphttp::~wyxntphttp() {
    // The running flag is cleared before the io_context stops, so accept completions see it, and
    // the acceptors are closed last.
    m_running = false;
    iocp.stop();
    _close_acceptors();
}

void wyxntphttp::stop() {
    m_running = false;
    iocp.stop();
    _close_acceptors();
}

void wyxntphttp::_close_acceptors() {
    for (auto& acceptor : m_acceptors) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    m_acceptors.clear();
}

wyxsession* wyxntphttp::_get_session(int type) {
    // The socket is made first so each later failure can delete it, and iocp.next() spreads
    // sockets over the io_contexts.
    wyxsockhttp* sock = nullptr;
    try {
        sock = new (std::nothrow) wyxsockhttp(iocp.next());
    } catch (const std::exception&) {
        sock = nullptr;  // a member could not be made (out of memory)
    }
    if (sock == nullptr) {
        WYXLOG("new(nothrow) wyxsockhttp failed");
        return nullptr;
    }

    wyxsession* session = take_free_session();
    // A pooled session keeps its buffers and only needs a reset; only a new one gets buffer sizes,
    // the dispatcher link and a place in the pool.
    if (session != nullptr) {
        session->reset();
    } else {
        session = new (std::nothrow) wyxsession();
        if (session == nullptr) {
            WYXLOG("new(nothrow) wyxsession failed");
            delete sock;
            return nullptr;
        }
        session->init_bufsize = init_bufsize;
        session->max_send_bufsize = max_send_bufsize;
        if (session->init_send_buf(init_bufsize) != 0) {
            WYXLOG("session->init_send_buf failed");
            delete sock;
            delete session;
            return nullptr;
        }
        if (session->init_recv_buf(init_bufsize) != 0) {
            WYXLOG("session->init_recv_buf failed");
            delete sock;
            delete session;
            return nullptr;
        }
        session->m_md = md;
        add_session(session);
    }

    session->nr = type;
    session->m_sock = sock;
    // Counted per role only once the session is fully assembled, so the failures above never touch
    // the count.
    live_count[type].fetch_add(1);
    return session;
}

std::uint64_t wyxntphttp::_make_token(wyxsession* session) {
    std::uint64_t now_ns = 0;
    try {
        now_ns = static_cast<std::uint64_t>(
            boost::chrono::duration_cast<boost::chrono::nanoseconds>(
                boost::chrono::steady_clock::now().time_since_epoch())
                .count());
    } catch (const std::exception&) {
        now_ns = 0;  // no clock: the sequence number alone keeps tokens apart
    }
    // Example: a clock reading of 5000 ns with sequence 7 gives token 5007.
    return now_ns + session->next_na_seq();
}

wyxsockhttp* wyxntphttp::_sock(wyxsession* session) {
    return static_cast<wyxsockhttp*>(session->sock());
}

wyxntphttp::timer_ptr wyxntphttp::_make_timer(wyxsession* session, unsigned seconds,
                                             boost::system::error_code& ec) {
    ec.clear();
    timer_ptr timer;
    try {
        timer = std::make_shared<boost::asio::steady_timer>(
            _sock(session)->tcp_stream().get_executor());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    try {
        timer->expires_after(std::chrono::seconds(seconds));
    } catch (const boost::system::system_error& e) {
        ec = e.code();
        return nullptr;
    }
    return timer;
}

bool wyxntphttp::_start_operation(const log_site& site, wyxsession* session, int slot,
                                  unsigned seconds, timer_ptr& timer, std::uint64_t& token) {
    boost::system::error_code ec;
    timer = _make_timer(session, seconds, ec);
    if (!timer) {
        if (ec)
            WYXLOG_AT(site.file, site.function, site.line,
                      "timer->expires_from_now failed <%d: %s>", ec.value(),
                      ec.message().c_str());
        else
            WYXLOG_AT(site.file, site.function, site.line,
                      "new(nothrow) boost::asio::steady_timer failed");
        return false;
    }
    token = _make_token(session);
    if (!session->test_set_async_flag(slot, 0, token)) {
        WYXLOG_AT(site.file, site.function, site.line,
                  "session->test_set_async_flag '%llu' return false",
                  static_cast<unsigned long long>(token));
        // When the slot cannot be claimed, the timer is dropped, so no timeout is armed for an
        // operation that never started.
        timer.reset();
        return false;
    }
    return true;
}

void wyxntphttp::_expire(wyxsession* session, const timer_ptr& timer,
                         const std::string& text) {
    timer->cancel();
    // Only the first error is kept, so a session that has already failed keeps its code and text.
    if (session->errcode == session_ok) {
        session->errstr = text;
        session->errcode = session_timeout;
    }
    wyxsockhttp* sock = _sock(session);
    boost::asio::ip::tcp::socket& socket =
        sock->ssl == 1 ? boost::beast::get_lowest_layer(sock->tcpssl_stream()).socket()
                       : sock->tcp_stream().socket();
    boost::system::error_code ec;
    socket.cancel(ec);
    // Where cancel is not supported, shutting the socket down is what makes the pending operation
    // complete.
    if (is_operation_unsupported(ec))
        sock->shutdown();
}

}  // namespace wyxcppnet
