// Server side: listening endpoints, accepts into server sessions, the accept limit.
#include "wyxntphttp/ntphttp.h"

#include "log/wyxlog.h"
#include "wyxsockhttp/wyxsockhttp.h"
#include "wyxstring/wyxstring.h"

#include <boost/asio/placeholders.hpp>
#include <boost/bind/bind.hpp>

#include <chrono>
#include <new>

namespace wyxcppnet {

namespace {
using tcp = boost::asio::ip::tcp;
namespace placeholders = boost::asio::placeholders;

// An acceptor that is open but not listening fails every accept at once; it
// stays in the list closed, so async_accept passes it by.
void close_unusable(tcp::acceptor& acceptor) {
    // The close error is dropped: the failure being reported is the one before it.
    boost::system::error_code ignored;
    acceptor.close(ignored);
}
}  // namespace

// With addrmode 1, ipaddrs[i] is paired with ports[i]. With addrmode 2, every address is paired
// with every port, so 2 addresses and 3 ports make 6 listeners. The first failure stops the loop,
// and the listeners made before it stay in m_acceptors. Empty lists return 0 with nothing made.
int wyxntphttp::listen(const std::vector<std::string>& ipaddrs,
                       const std::vector<std::uint16_t>& ports, int addrmode) {
    if (addrmode == 1) {
        if (ipaddrs.size() != ports.size()) {
            WYXLOG("ipaddr size '%u' is not equal to port size '%u'",
                   static_cast<unsigned>(ipaddrs.size()), static_cast<unsigned>(ports.size()));
            return -1;
        }
        for (std::size_t i = 0; i < ipaddrs.size(); ++i) {
            if (this->listen(ipaddrs[i], ports[i]) != 0) {
                WYXLOG("this->listen failed");
                return -1;
            }
        }
        return 0;
    }
    if (addrmode == 2) {
        for (const std::string& ipaddr : ipaddrs) {
            for (std::uint16_t port : ports) {
                if (this->listen(ipaddr, port) != 0) {
                    WYXLOG("this->listen failed");
                    return -1;
                }
            }
        }
        return 0;
    }
    WYXLOG("unknown addrmode '%d'", addrmode);
    return -1;
}

// Resolves the address, binds the first endpoint and starts listening.
int wyxntphttp::listen(const std::string& ipaddr, std::uint16_t port) {
    std::string port_text;
    wyxcppbase::wyxstring::format(port_text, "%d", static_cast<int>(port));

    // No passive flag: an empty address is the local host, a loopback address.
    tcp::resolver resolver(iocp.next());
    boost::system::error_code ec;
    tcp::resolver::results_type results =
        resolver.resolve(ipaddr, port_text, tcp::resolver::address_configured, ec);
    if (!ec && results.empty())
        ec = boost::asio::error::host_not_found;
    if (ec) {
        WYXLOG("boost::asio::ip::tcp::resolver.resolve '%s:%d' failed <%d: %s>", ipaddr.c_str(),
               static_cast<int>(port), ec.value(), ec.message().c_str());
        return -1;
    }
    const tcp::endpoint endpoint = results.begin()->endpoint();

    // The acceptor is stored before it is opened, so it is held even when a later step fails. One
    // that fails after opening is closed, and one that never opened is also not open, so
    // async_accept skips both.
    std::unique_ptr<tcp::acceptor> owned(new (std::nothrow) tcp::acceptor(iocp.next()));
    if (!owned) {
        WYXLOG("new(nothrow) boost::asio::ip::tcp::acceptor failed");
        return -1;
    }
    tcp::acceptor* acceptor = owned.get();
    m_acceptors.push_back(std::move(owned));

    acceptor->open(endpoint.protocol(), ec);
    if (ec) {
        WYXLOG("acceptor->open failed <%d: %s>", ec.value(), ec.message().c_str());
        return -1;
    }
    // Set before bind, so a restart can bind a port whose old connections are still closing.
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) {
        WYXLOG("acceptor->set_option failed <%d: %s>", ec.value(), ec.message().c_str());
        close_unusable(*acceptor);
        return -1;
    }
    acceptor->bind(endpoint, ec);
    if (ec) {
        WYXLOG("acceptor->bind '%s:%d' failed <%d: %s>", ipaddr.c_str(), static_cast<int>(port),
               ec.value(), ec.message().c_str());
        close_unusable(*acceptor);
        return -1;
    }
    // Asks for the largest backlog the system allows.
    acceptor->listen(tcp::acceptor::max_listen_connections, ec);
    if (ec) {
        WYXLOG("acceptor->listen failed <%d: %s>", ec.value(), ec.message().c_str());
        close_unusable(*acceptor);
        return -1;
    }
    return 0;
}

// This overload always returns -1.
int wyxntphttp::async_accept(const std::string& /*ipaddr*/, std::uint16_t /*port*/) {
    WYXLOG("unsupport the method");
    return -1;
}

// Starts one pending accept on each open acceptor. The only failure is running out of sessions;
// accepts started before that failure stay pending.
int wyxntphttp::async_accept() {
    for (auto& acceptor : m_acceptors) {
        // One that listen could not set up is closed.
        if (!acceptor->is_open())
            continue;
        if (!_start_accept(acceptor.get())) {
            WYXLOG("this->_get_session failed");
            return -1;
        }
    }
    return 0;
}

int wyxntphttp::_async_accept(tcp::acceptor* acceptor) {
    if (!_start_accept(acceptor)) {
        WYXLOG("this->_get_session failed");
        return -1;
    }
    return 0;
}

// Takes a server session, gives it the server's release callback, records which acceptor it came
// from, and adds one unit for the pending accept. The accept fills the plain TCP socket, so server
// sessions carry no TLS.
bool wyxntphttp::_start_accept(tcp::acceptor* acceptor) {
    wyxsession* session = _get_session(nr_server);
    if (session == nullptr)
        return false;
    session->on_release = get_netsrv_callback();
    wyxsockhttp* sock = _sock(session);
    sock->acceptor = acceptor;
    session->async_count.fetch_add(1);
    acceptor->async_accept(sock->tcp_stream().socket(),
                           boost::bind(&wyxntphttp::_accepted, this, acceptor, session,
                                       placeholders::error));
    return true;
}

// Runs after each accept. With a limit of 100, a live count of 100 starts the next accept, while
// 101 waits accept_retry_seconds and checks again. The retries stop once m_running is false.
void wyxntphttp::_accept_wait(tcp::acceptor* acceptor) {
    // The session just accepted counts: with a limit of 0 one lives at a time.
    if (static_cast<std::uint32_t>(live_count[nr_server].load()) <= accept_limit) {
        if (_async_accept(acceptor) != 0) {
            WYXLOG("this->_async_accept failed");
            WYXLOG_FLUSH("%s failed", "wyxcppnet::wyxntphttp::_accept_wait");
        }
        return;
    }
    timer_ptr timer;
    try {
        // If the timer cannot be made, this call starts no further accept on this acceptor.
        timer = std::make_shared<boost::asio::steady_timer>(acceptor->get_executor());
        timer->expires_after(std::chrono::seconds(accept_retry_seconds));
    } catch (const boost::system::system_error& e) {
        WYXLOG("timer.expires_from_now failed <%d: %s>", e.code().value(),
               e.code().message().c_str());
        WYXLOG_FLUSH("%s failed", "wyxcppnet::wyxntphttp::_accept_wait");
        return;
    } catch (const std::bad_alloc&) {
        WYXLOG("new(nothrow) boost::asio::steady_timer failed");
        WYXLOG_FLUSH("%s failed", "wyxcppnet::wyxntphttp::_accept_wait");
        return;
    }
    // The handler keeps the timer alive until its wait has completed.
    timer->async_wait([this, acceptor, timer](const boost::system::error_code&) {
        if (m_running)
            _accept_wait(acceptor);
    });
}

// The next accept is queued before this one's outcome is handled, whether it succeeded or not. On
// success the session keeps its unit and goes out as na_accept. On failure the unit is taken back,
// session_failed is set, and the session returns to the pool.
void wyxntphttp::_accepted(tcp::acceptor* acceptor, wyxsession* session,
                           const boost::system::error_code& error) {
    if (!m_running)
        return;
    _accept_wait(acceptor);

    wyxsockhttp* sock = _sock(session);
    if (error) {
        WYXLOG("async_accept for session '%p' failed <%d: %s>", static_cast<void*>(session),
               error.value(), error.message().c_str());
    } else if (sock->init_local_endpoint() != 0) {
        WYXLOG("session->sock()->init_local_endpoint failed");
    } else if (sock->init_remote_endpoint() != 0) {
        WYXLOG("session->sock()->init_remote_endpoint failed");
    } else {
        boost::system::error_code ec;
        sock->tcp_stream().socket().set_option(boost::asio::socket_base::linger(true, 0), ec);
        if (!ec) {
            notify(session, na_accept);
            return;
        }
        WYXLOG("session->sock()->tcp_stream()->tcp()->set_option for "
               "'boost::asio::socket_base::linger' failed <%d: %s>",
               ec.value(), ec.message().c_str());
    }
    WYXLOG_FLUSH("%s failed", "wyxcppnet::wyxntphttp::_accepted");
    session->async_count.fetch_sub(1);
    session->errcode = session_failed;
    release_session(session);
}

}  // namespace wyxcppnet
