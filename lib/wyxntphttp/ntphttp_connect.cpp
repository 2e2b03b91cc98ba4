// Client sessions: synchronous resolve, TCP connect, TLS handshake, and the
// timeout handlers every operation shares.
#include "wyxntphttp/ntphttp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/wyxsockhttp.h"
#include "wyxstring/wyxstring.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/placeholders.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/bind/bind.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <utility>

namespace wyxcppnet {

namespace {
using tcp = boost::asio::ip::tcp;
namespace placeholders = boost::asio::placeholders;
}  // namespace

// Undoes what async_connect added to the parent: takes async_units back off its async_count, one
// off child_count when pclosec is set, and nulls this session's entry in its children. A null
// parent returns at once. The search runs from the back, so it meets the entry pushed most
// recently, which is the one async_connect added.
void wyxntphttp::_unlink_parent(wyxsession* session, wyxsession* parent, bool pclosec,
                                int async_units) {
    if (parent == nullptr)
        return;
    parent->async_count.fetch_sub(async_units);
    if (pclosec)
        parent->child_count.fetch_sub(1);
    // Entries of detached children are nulled, never erased: the session goes
    // back to the pool and must not stay reachable through this parent.
    auto it = std::find(parent->children.rbegin(), parent->children.rend(), session);
    if (it != parent->children.rend())
        *it = nullptr;
}

// Uses the object's connect_timeout as the timeout. A null result from the full overload is logged
// and passed on unchanged.
wyxsession* wyxntphttp::async_connect(const std::string& bsid, const std::string& url,
                                      const std::string& host, std::uint16_t port, bool ssl,
                                      int value_index, std::uint64_t value,
                                      wyxsession* psession, bool pclosec, bool reserved,
                                      session_callback on_connect, session_callback on_finish,
                                      session_callback on_release) {
    wyxsession* session =
        this->async_connect(bsid, url, host, port, ssl, value_index, value, psession, pclosec,
                            reserved, std::move(on_connect), std::move(on_finish),
                            std::move(on_release), connect_timeout);
    if (session == nullptr)
        WYXLOG("this->async_connect failed");
    return session;
}

// Takes a client session from the pool, fills it, links it to the parent, sets up TLS when asked,
// finds the endpoint, then starts the connect under a timer. The return comes as soon as the
// connect is queued; its outcome arrives later through notify(na_connect) from _connected or
// _handshaked. A null return means nothing was started, and any session already taken has been
// released with the parent's counts restored.
wyxsession* wyxntphttp::async_connect(const std::string& bsid, const std::string& url,
                                      const std::string& host, std::uint16_t port, bool ssl,
                                      int value_index, std::uint64_t value,
                                      wyxsession* psession, bool pclosec, bool /*reserved*/,
                                      session_callback on_connect, session_callback on_finish,
                                      session_callback on_release, std::uint32_t timeout) {
    // pclosec asks the parent to count this child, so it needs a parent to count it.
    if (pclosec && psession == nullptr) {
        WYXLOG("invalid parameter[pclosec is true and psession is NULL");
        return nullptr;
    }
    wyxsession* session = _get_session(nr_client);
    if (session == nullptr) {
        WYXLOG("this->_get_session failed");
        return nullptr;
    }
    wyxsockhttp* sock = _sock(session);

    session->bsid = bsid;
    session->url = url;
    session->set_value(value_index, value);
    session->on_connect = std::move(on_connect);
    session->on_finish = std::move(on_finish);
    session->on_release = std::move(on_release);
    sock->remote_ipaddr = host;
    sock->remote_port = port;
    sock->ssl = ssl ? 1 : 0;
    session->pclosec = pclosec;
    session->psession = psession;
    session->connect_timeout = timeout;

    // parent_units counts the units added to the parent, one per callback that is set. For
    // example, with on_connect and on_finish set and on_release empty it is 2, and fail() takes
    // back exactly 2.
    int parent_units = 0;
    if (psession != nullptr) {
        psession->children.push_back(session);
        if (pclosec)
            psession->child_count.fetch_add(1);
        for (const session_callback* callback :
             {&session->on_connect, &session->on_finish, &session->on_release}) {
            if (!callback->empty()) {
                psession->async_count.fetch_add(1);
                ++parent_units;
            }
        }
    }
    // Every failure after the parent link goes through here, so the parent's counts and its
    // children entry are undone before the session returns to the pool.
    auto fail = [&]() -> wyxsession* {
        _unlink_parent(session, psession, pclosec, parent_units);
        release_session(session);
        return nullptr;
    };

    if (ssl) {
        // The socket makes its TLS stream only now: plain requests never set up OpenSSL.
        boost::system::error_code tls_ec;
        if (sock->init_tls_stream(tls_ec) != 0) {
            WYXLOG("sock->init_tls_stream failed <%d: %s>", tls_ec.value(), tls_ec.message().c_str());
            return fail();
        }
        // Sets the server name sent in the TLS hello. OpenSSL returns 1 on success; on failure the
        // first code in OpenSSL's error queue is wrapped in the SSL category, only for the log.
        SSL* handle = sock->tcpssl_stream().native_handle();
        if (SSL_set_tlsext_host_name(handle, host.c_str()) != 1) {
            boost::system::error_code ec(static_cast<int>(::ERR_get_error()),
                                         boost::asio::error::get_ssl_category());
            WYXLOG("SSL_set_tlsext_host_name '%s' failed <%d: %s>", host.c_str(), ec.value(),
                   ec.message().c_str());
            return fail();
        }
        boost::system::error_code ec;
        // Installs a check that the peer certificate names this host, applied during the
        // handshake.
        sock->tcpssl_stream().set_verify_callback(
            boost::asio::ssl::host_name_verification(host), ec);
        if (ec) {
            WYXLOG("set_verify_callback '%s' failed <%d: %s>", host.c_str(), ec.value(),
                   ec.message().c_str());
            return fail();
        }
    }

    // A numeric address names its one endpoint, as the resolver would answer
    // it, without the resolver's look at the machine's interfaces.
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    const boost::asio::ip::address literal = boost::asio::ip::make_address(host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(literal, port);
    } else {
        // Resolved here, on the caller's thread; only the connect is asynchronous.
        std::string port_text;
        wyxcppbase::wyxstring::format(port_text, "%d", static_cast<int>(port));
        // This resolve blocks the calling thread. address_configured keeps only the address
        // families configured on this machine. An empty answer is made host_not_found, so
        // results.begin() is never read on an empty set, and only the first endpoint is ever
        // tried.
        tcp::resolver resolver(iocp.next());
        ec.clear();
        tcp::resolver::results_type results =
            resolver.resolve(host, port_text, tcp::resolver::address_configured, ec);
        if (!ec && results.empty())
            ec = boost::asio::error::host_not_found;
        if (ec) {
            WYXLOG("resolver.resolve '%s:%d' failed <%d: %s>", host.c_str(),
                   static_cast<int>(port), ec.value(), ec.message().c_str());
            return fail();
        }
        endpoint = results.begin()->endpoint();
    }

    timer_ptr timer;
    std::uint64_t token = 0;
    // Gives the timer and the token that both the timeout handler and the completion handler
    // carry. If it fails, nothing has been started yet.
    if (!_start_operation({__FILE__, __PRETTY_FUNCTION__, __LINE__}, session,
                          async_slot_connect, timeout, timer, token))
        return fail();
    // One unit for the connect now outstanding, added only once _start_operation has succeeded.
    session->async_count.fetch_add(1);

    // Armed and started on the socket's own thread, so the timer cannot fire
    // between the two and the socket is only ever touched from one thread.
    boost::beast::tcp_stream& stream =
        ssl ? boost::beast::get_lowest_layer(sock->tcpssl_stream()) : sock->tcp_stream();
    // For TLS the TCP connect runs on the plain stream beneath the TLS stream; the handshake
    // follows later in _connected.
    boost::asio::dispatch(stream.get_executor(), [this, session, timer, token, timeout,
                                                  &stream, endpoint] {
        timer->async_wait(boost::bind(&wyxntphttp::_connect_timeout, this, session, timer,
                                      token, timeout, placeholders::error));
        stream.async_connect(endpoint, boost::bind(&wyxntphttp::_connected, this, session,
                                                   timer, token, placeholders::error));
    });
    return session;
}

// The flag test returns true only in the first handler to clear the connect slot for this token.
// The timer is then cancelled, and _connect_timeout, which looks only at the flag, does nothing.
// Either way this handler goes on and reports the result.
void wyxntphttp::_connected(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                            const boost::system::error_code& error) {
    if (session->test_set_async_flag(async_slot_connect, token, 0) && timer)
        timer->cancel();

    wyxsockhttp* sock = _sock(session);
    if (error) {
        WYXLOG("async_connect failed with <%d: %s>", error.value(), error.message().c_str());
    } else if (sock->init_local_endpoint() != 0) {
        WYXLOG("session->sock()->init_local_endpoint failed");
    } else {
        // Linger 0: closing the socket resets the connection at once.
        boost::system::error_code ec;
        const boost::asio::socket_base::linger reset_on_close(true, 0);
        // With TLS the option goes on the socket beneath the TLS stream.
        if (sock->ssl == 1) {
            boost::beast::get_lowest_layer(sock->tcpssl_stream())
                .socket()
                .set_option(reset_on_close, ec);
            if (ec)
                WYXLOG("boost::beast::get_lowest_layer.socket().set_option failed <%d: %s>",
                       ec.value(), ec.message().c_str());
        } else {
            sock->tcp_stream().socket().set_option(reset_on_close, ec);
            if (ec)
                WYXLOG("session->sock()->tcp_stream()->socket().set_option failed <%d: %s>",
                       ec.value(), ec.message().c_str());
        }
        // A failed set_option falls through to the failure report below.
        if (!ec) {
            if (sock->ssl != 1) {
                notify(session, na_connect);
                return;
            }
            // Returns 0 once the handshake is queued; -1 means it could not start, and the connect
            // is reported as failed.
            if (_async_handshake(session) == 0)
                return;  // the handshake's completion notifies
            WYXLOG("this->_async_handshake failed");
        }
    }

    // An errcode that is already set is kept, so the first recorded cause stays.
    if (session->errcode == session_ok)
        session->errcode = session_failed;
    WYXLOG_FLUSH("%s failed with session %p", "wyxcppnet::wyxntphttp::_connected",
                 static_cast<void*>(session));
    notify(session, na_connect);
}

// Runs the TLS client handshake in its own async slot with handshake_timeout seconds. It returns
// -1 without starting anything when that slot cannot be started.
int wyxntphttp::_async_handshake(wyxsession* session) {
    const unsigned seconds = handshake_timeout;
    timer_ptr timer;
    std::uint64_t token = 0;
    if (!_start_operation({__FILE__, __PRETTY_FUNCTION__, __LINE__}, session,
                          async_slot_handshake, seconds, timer, token))
        return -1;
    // Runs on the socket's thread (from _connected): no dispatch needed.
    timer->async_wait(boost::bind(&wyxntphttp::_handshake_timeout, this, session, timer, token,
                                  seconds, placeholders::error));
    _sock(session)->tcpssl_stream().async_handshake(
        boost::asio::ssl::stream_base::client,
        boost::bind(&wyxntphttp::_handshaked, this, session, timer, token, placeholders::error));
    return 0;
}

// Follows the same flag and cancel rule as _connected. A failure only sets errcode, and the result
// goes out as na_connect either way.
void wyxntphttp::_handshaked(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                             const boost::system::error_code& error) {
    if (session->test_set_async_flag(async_slot_handshake, token, 0) && timer)
        timer->cancel();
    if (error) {
        WYXLOG("async_handshake failed with <%d: %s>", error.value(), error.message().c_str());
        if (session->errcode == session_ok)
            session->errcode = session_failed;
        WYXLOG_FLUSH("%s failed with session %p", "wyxcppnet::wyxntphttp::_handshaked",
                     static_cast<void*>(session));
    }
    notify(session, na_connect);
}

// The wait's error is ignored: only the flag decides. If the completion handler has already
// cleared the slot, including after it cancelled this timer, the call returns. Otherwise, with 8
// seconds, _expire gets "connect timeout with '8' seconds".
void wyxntphttp::_connect_timeout(wyxsession* session, const timer_ptr& timer,
                                  std::uint64_t token, unsigned seconds,
                                  const boost::system::error_code& /*error*/) {
    if (!session->test_set_async_flag(async_slot_connect, token, 0))
        return;
    std::string text;
    wyxcppbase::wyxstring::format(text, "connect timeout with '%u' seconds", seconds);
    _expire(session, timer, text);
}

// Same rule for the handshake slot; 10 seconds gives "handshake timeout with '10' seconds".
void wyxntphttp::_handshake_timeout(wyxsession* session, const timer_ptr& timer,
                                    std::uint64_t token, unsigned seconds,
                                    const boost::system::error_code& /*error*/) {
    if (!session->test_set_async_flag(async_slot_handshake, token, 0))
        return;
    std::string text;
    wyxcppbase::wyxstring::format(text, "handshake timeout with '%u' seconds", seconds);
    _expire(session, timer, text);
}

// Same rule for the send slot. For 512 bytes and 32 seconds the text is "send '512' bytes timeout
// with '32' seconds".
void wyxntphttp::_send_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                               unsigned seconds, unsigned bytes,
                               const boost::system::error_code& /*error*/) {
    if (!session->test_set_async_flag(async_slot_send, token, 0))
        return;
    std::string text;
    wyxcppbase::wyxstring::format(text, "send '%u' bytes timeout with '%u' seconds", bytes,
                                  seconds);
    _expire(session, timer, text);
}

// Same rule for the receive slot, shared by full reads and by continued partial reads.
void wyxntphttp::_recv_timeout(wyxsession* session, const timer_ptr& timer, std::uint64_t token,
                               unsigned seconds, unsigned bytes,
                               const boost::system::error_code& /*error*/) {
    if (!session->test_set_async_flag(async_slot_recv, token, 0))
        return;
    std::string text;
    wyxcppbase::wyxstring::format(text, "recv '%u' bytes timeout with '%u' seconds", bytes,
                                  seconds);
    _expire(session, timer, text);
}

}  // namespace wyxcppnet
