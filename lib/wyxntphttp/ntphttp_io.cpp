// Writing requests and reading responses, in memory or into a file.
#include "wyxntphttp/ntphttp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/wyxsockhttp.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/bind/bind.hpp>

namespace wyxcppnet {

namespace {
namespace http = boost::beast::http;
namespace placeholders = boost::asio::placeholders;

// Runs start with the plain or the TLS stream, as the socket's flag says, on
// the socket's own thread (inline when already there).
template <class Start>
void on_stream(wyxsockhttp* sock, Start start) {
    // The generic lambda is built once for each stream type. mutable lets start change its own
    // captured state when it is called.
    boost::asio::dispatch(sock->tcp_stream().get_executor(), [sock, start]() mutable {
        if (sock->ssl == 1)
            start(sock->tcpssl_stream());
        else
            start(sock->tcp_stream());
    });
}
}  // namespace

// Uses the object's send_timeout.
int wyxntphttp::async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t buflen) {
    const int result = this->async_send(session, buf, bufsize, buflen, send_timeout);
    if (result != 0)
        WYXLOG("this->async_send failed");
    return result;
}

// Only the arguments are checked here; the bytes written are those of sock->request(), and buflen
// appears only in the timeout text. A null buf with buflen 0 passes, while bufsize 100 with buflen
// 200 is refused.
int wyxntphttp::async_send(wyxsession* session, const unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t buflen, std::uint32_t timeout) {
    if (buf == nullptr && buflen != 0) {
        WYXLOG("invalid parameter[buf is NULL and buflen is %u]", buflen);
        return -1;
    }
    if (bufsize < buflen) {
        WYXLOG("invalid parameter[bufsize '%u' is less than buflen '%u']", bufsize, buflen);
        return -1;
    }
    timer_ptr timer;
    std::uint64_t token = 0;
    if (!_start_operation({__FILE__, __PRETTY_FUNCTION__, __LINE__}, session, async_slot_send,
                          timeout, timer, token))
        return -1;
    // The timeout is stored on the session per call, so the last send sets it.
    session->send_timeout = timeout;
    session->async_count.fetch_add(1);

    wyxsockhttp* sock = _sock(session);
    // Capturing timer by value keeps the timer alive until both handlers have run.
    on_stream(sock, [this, session, sock, timer, token, timeout, buflen](auto& stream) {
        timer->async_wait(boost::bind(&wyxntphttp::_send_timeout, this, session, timer, token,
                                      timeout, buflen, placeholders::error));
        http::async_write(stream, sock->request(),
                          boost::bind(&wyxntphttp::_sended, this, session, timer, token, buflen,
                                      placeholders::error));
    });
    return 0;
}

// Follows the same flag and cancel rule. A failed write only sets errcode, and the result goes out
// as na_send either way.
void wyxntphttp::_sended(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                         unsigned /*bytes*/, const boost::system::error_code& error) {
    if (session->test_set_async_flag(async_slot_send, token, 0) && timer)
        timer->cancel();
    if (error) {
        WYXLOG("async_write failed with <%d: %s>", error.value(), error.message().c_str());
        if (session->errcode == session_ok)
            session->errcode = session_failed;
        WYXLOG_FLUSH("%s failed with session %p", "wyxcppnet::wyxntphttp::_sended",
                     static_cast<void*>(session));
    }
    notify(session, na_send);
}

// Uses the object's recv_timeout.
int wyxntphttp::async_recv(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                           std::uint32_t bytes) {
    const int result = this->async_recv(session, buf, bufsize, bytes, recv_timeout);
    if (result != 0)
        WYXLOG("this->async_recv failed");
    return result;
}

// Reads one whole HTTP message, either into the in-memory response or through the file parser, as
// response_to_file says. Each call adds one async unit. The buffer arguments are not read.
int wyxntphttp::async_recv(wyxsession* session, unsigned char* /*buf*/,
                           std::uint32_t /*bufsize*/, std::uint32_t bytes,
                           std::uint32_t timeout) {
    timer_ptr timer;
    std::uint64_t token = 0;
    if (!_start_operation({__FILE__, __PRETTY_FUNCTION__, __LINE__}, session, async_slot_recv,
                          timeout, timer, token))
        return -1;
    session->recv_timeout = timeout;
    session->async_count.fetch_add(1);

    wyxsockhttp* sock = _sock(session);
    on_stream(sock, [this, session, sock, timer, token, timeout, bytes](auto& stream) {
        timer->async_wait(boost::bind(&wyxntphttp::_recv_timeout, this, session, timer, token,
                                      timeout, bytes, placeholders::error));
        auto done = boost::bind(&wyxntphttp::_received, this, session, timer, token, bytes,
                                timeout, placeholders::bytes_transferred, placeholders::error);
        if (sock->response_to_file == 1)
            http::async_read(stream, sock->buffer(), sock->response_file(), done);
        else
            http::async_read(stream, sock->buffer(), sock->response(), done);
    });
    return 0;
}

int wyxntphttp::async_recv_some(wyxsession* session, unsigned char* buf, std::uint32_t bufsize,
                                std::uint32_t bytes) {
    const int result = this->async_recv_some(session, buf, bufsize, bytes, recv_timeout);
    if (result != 0)
        WYXLOG("this->async_recv_some failed");
    return result;
}

// In file mode it reads only part of the message, so _received calls back here until the parser is
// done; in memory it still reads the whole message.
int wyxntphttp::async_recv_some(wyxsession* session, unsigned char* /*buf*/,
                                std::uint32_t /*bufsize*/, std::uint32_t bytes,
                                std::uint32_t timeout) {
    timer_ptr timer;
    std::uint64_t token = 0;
    if (!_start_operation({__FILE__, __PRETTY_FUNCTION__, __LINE__}, session, async_slot_recv,
                          timeout, timer, token))
        return -1;
    // A continued step belongs to the read that is already counted.
    if (session->recv_continue == 1)
        session->recv_continue = 0;
    else
        session->async_count.fetch_add(1);
    session->recv_timeout = timeout;

    wyxsockhttp* sock = _sock(session);
    on_stream(sock, [this, session, sock, timer, token, timeout, bytes](auto& stream) {
        timer->async_wait(boost::bind(&wyxntphttp::_recv_timeout, this, session, timer, token,
                                      timeout, bytes, placeholders::error));
        auto done = boost::bind(&wyxntphttp::_received, this, session, timer, token, bytes,
                                timeout, placeholders::bytes_transferred, placeholders::error);
        if (sock->response_to_file == 1)
            http::async_read_some(stream, sock->buffer(), sock->response_file(), done);
        else
            http::async_read(stream, sock->buffer(), sock->response(), done);
    });
    return 0;
}

// Handles the outcome of every read. An error fails the read. An interim 1xx answer moves to the
// next response and reads again, up to max_interim_responses. In file mode, 301 or 302 is reported
// at once; 200 is reported when the parser is done, and otherwise the next part is read. In memory
// only 200 succeeds. Every other case sets session_failed if no code is set yet, and still
// notifies na_recv.
void wyxntphttp::_received(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                           unsigned bytes, unsigned timeout, std::size_t /*transferred*/,
                           const boost::system::error_code& error) {
    if (session->test_set_async_flag(async_slot_recv, token, 0) && timer)
        timer->cancel();

    wyxsockhttp* sock = _sock(session);
    // The number the server sent: Beast's result() reads an unknown one as 0.
    const int status = static_cast<int>(sock->response_to_file == 1
                                            ? sock->response_file().get().result_int()
                                            : sock->response().result_int());
    if (error) {
        WYXLOG("async_receive failed with <%d: %s>", error.value(), error.message().c_str());
    } else if (_is_interim(sock, status)) {
        // The cap stops a run of 1xx answers from extending the read without end.
        if (sock->interim_responses < max_interim_responses) {
            sock->next_response();
            if (_continue_recv(session, bytes, timeout))
                return;
            WYXLOG("this->async_recv_some failed");
        } else {
            WYXLOG("http response failed with return code '%d' after '%u' interim responses",
                   status, sock->interim_responses);
        }
    } else if (sock->response_to_file == 1) {
        // Until the header is in, the parser reads as Beast's default 200.
        if (status == 301 || status == 302) {
            // A redirect is reported without an error code; the caller reads the status from the
            // response.
            notify(session, na_recv);
            return;
        }
        if (status == 200) {
            if (sock->response_file().is_done()) {
                notify(session, na_recv);
                return;
            }
            if (_continue_recv(session, bytes, timeout))
                return;
            WYXLOG("this->async_recv_some failed");
        } else {
            WYXLOG("http response failed with return code '%d'", status);
        }
    } else {
        if (status == 200) {
            notify(session, na_recv);
            return;
        }
        WYXLOG("http response failed with return code '%d'", status);
    }

    if (session->errcode == session_ok)
        session->errcode = session_failed;
    WYXLOG_FLUSH("%s failed with session %p", "wyxcppnet::wyxntphttp::_received",
                 static_cast<void*>(session));
    notify(session, na_recv);
}

// For example, 100 and 103 count as interim, while 101 and 204 do not.
bool wyxntphttp::_is_interim(wyxsockhttp* sock, int status) {
    // 101 would switch protocols, which we never ask for; it is no interim
    // answer but a final one we cannot take.
    if (status / 100 != 1 || status == 101)
        return false;
    // A file parse stops after an interim header with the message done.
    return sock->response_to_file != 1 || sock->response_file().is_done();
}

// The flag is set before the call, so async_recv_some adds no second unit. For example, a download
// that takes three steps counts one unit in total. On failure the flag is cleared, so a later
// fresh read counts again.
bool wyxntphttp::_continue_recv(wyxsession* session, unsigned bytes, unsigned timeout) {
    session->recv_continue = 1;
    if (this->async_recv_some(session, nullptr, 0, bytes, timeout) == 0)
        return true;  // the next step completes into _received again
    session->recv_continue = 0;
    return false;
}

}  // namespace wyxcppnet
