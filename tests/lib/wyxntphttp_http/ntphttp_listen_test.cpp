/*
 * Covers the listening side of wyxntphttp. listen opens acceptors from address and port lists, and
 * m_acceptors is read back through acceptor_endpoints. async_accept turns each incoming connection
 * into a server session reported as an na_accept event. accept_limit bounds how many accepted
 * sessions are live before the next accept waits for a release, and stop closes the listeners. The
 * clients are plain blocking Asio sockets owned by the test.
 */
#include "wyxntphttp/ntphttp.h"

#include "support/loopback_port.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>
#include <vector>

namespace {

using transport_test::http_sock;
using transport_test::transport_harness;
using wyxcppnet::wyxsession;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Uses the error_code overload so an acceptor without a usable endpoint gives a default endpoint
// instead of throwing.
std::vector<tcp::endpoint> acceptor_endpoints(wyxcppnet::wyxntphttp& ntp) {
    std::vector<tcp::endpoint> out;
    for (auto& acceptor : ntp.m_acceptors) {
        boost::system::error_code ec;
        out.push_back(acceptor->local_endpoint(ec));
    }
    return out;
}

// Plain client sockets of the test itself.
struct clients {
    // The io_context is used only to construct sockets; connect blocks, so it never needs to run.
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> sockets;
    tcp::socket& connect(const tcp::endpoint& to) {
        sockets.push_back(std::make_unique<tcp::socket>(io));
        // The throwing overload, so a failed connect ends the test with an exception.
        sockets.back()->connect(to);
        return *sockets.back();
    }
};

// No passive flag: the empty address is the local host, a loopback address.
TEST(ntphttp_listen, empty_address_listens_on_loopback_and_accepts) {
    transport_harness h;
    h.ntp.netsrv_callback = [](wyxsession*, wyxsession*) {};
    const uint16_t port = test_support::free_port();
    // Mode 1 with one empty address and one port gives one acceptor.
    ASSERT_EQ(0, h.ntp.listen(std::vector<std::string>{""}, std::vector<uint16_t>{port}, 1));
    ASSERT_EQ(1u, h.ntp.m_acceptors.size());
    const tcp::endpoint listening = acceptor_endpoints(h.ntp)[0];
    EXPECT_TRUE(listening.address().is_loopback()) << listening.address().to_string();
    EXPECT_EQ(port, listening.port());

    ASSERT_EQ(0, h.ntp.async_accept());
    clients c;
    tcp::socket& client = c.connect(listening);
    auto e = h.event(1);
    ASSERT_NE(nullptr, e.session);
    EXPECT_EQ(wyxcppnet::na_accept, e.na);
    EXPECT_EQ(0, e.errcode);
    wyxsession* session = e.session;
    EXPECT_EQ(wyxcppnet::nr_server, session->nr);
    EXPECT_EQ(1, session->async_count.load());
    // An accepted session comes with a release callback already set.
    EXPECT_FALSE(session->on_release.empty());
    auto* sock = http_sock(session);
    EXPECT_EQ(h.ntp.m_acceptors.front().get(), sock->acceptor);
    EXPECT_EQ(client.local_endpoint().address().to_string(), sock->remote_ipaddr);
    EXPECT_EQ(client.local_endpoint().port(), sock->remote_port.load());
    EXPECT_EQ(port, sock->local_port.load());
    // Linger on with timeout 0 means closing the socket resets the connection instead of shutting
    // it down gracefully.
    asio::socket_base::linger linger;
    sock->tcp_stream().socket().get_option(linger);
    EXPECT_TRUE(linger.enabled());
    EXPECT_EQ(0, linger.timeout());
}

TEST(ntphttp_listen, address_lists_by_mode) {
    const std::vector<uint16_t> ports = test_support::free_ports(2);
    ASSERT_EQ(ports.size(), 2u);
    // Two distinct free ports, so the four mode-2 acceptors do not collide.
    const uint16_t p = ports[0], q = ports[1];
    {
        SCOPED_TRACE("mode 1 with lists of different lengths opens nothing");
        transport_harness h;
        EXPECT_EQ(-1, h.ntp.listen({"127.0.0.1", "127.0.0.2"}, {p}, 1));
        EXPECT_TRUE(h.ntp.m_acceptors.empty());
    }
    {
        SCOPED_TRACE("unknown mode");
        transport_harness h;
        EXPECT_EQ(-1, h.ntp.listen({"127.0.0.1"}, {p}, 3));
        EXPECT_TRUE(h.ntp.m_acceptors.empty());
    }
    {
        SCOPED_TRACE("empty lists open nothing and succeed");
        transport_harness h;
        EXPECT_EQ(0, h.ntp.listen(std::vector<std::string>{}, std::vector<uint16_t>{}, 1));
        EXPECT_EQ(0, h.ntp.async_accept());
    }
    {
        SCOPED_TRACE("mode 2 opens every address with every port, addresses outside");
        transport_harness h;
        ASSERT_EQ(0, h.ntp.listen({"127.0.0.1", "127.0.0.2"}, {p, q}, 2));
        const auto a = asio::ip::make_address("127.0.0.1");
        const auto b = asio::ip::make_address("127.0.0.2");
        // The address is the outer loop and the port the inner one: a:p, a:q, then b:p, b:q.
        const std::vector<tcp::endpoint> expected = {{a, p}, {a, q}, {b, p}, {b, q}};
        EXPECT_EQ(expected, acceptor_endpoints(h.ntp));
    }
}

// A bind that fails keeps its acceptor until stop closes it, and a later
// async_accept does not spin on it.
TEST(ntphttp_listen, failed_bind_keeps_the_acceptor_until_stop) {
    asio::io_context io;
    // The port is held by this acceptor, so the transport's bind on it fails.
    tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const uint16_t port = taken.local_endpoint().port();

    transport_harness h;
    // listen reports -1 but still leaves the acceptor in m_acceptors. async_accept on it returns 0
    // and produces no server session.
    EXPECT_EQ(-1, h.ntp.listen("127.0.0.1", port));
    ASSERT_EQ(1u, h.ntp.m_acceptors.size());
    EXPECT_EQ(0, h.ntp.async_accept());
    EXPECT_EQ(0, h.ntp.live_count[wyxcppnet::nr_server].load());
    h.ntp.stop();
    EXPECT_TRUE(h.ntp.m_acceptors.empty());
}

TEST(ntphttp_listen, two_argument_accept_is_unsupported) {
    transport_harness h;
    // The overload that takes an address and a port is rejected with -1.
    EXPECT_EQ(-1, h.ntp.async_accept("127.0.0.1", 80));
}

// With limit 0 one accepted session lives at a time; the next client waits
// in the backlog until that session goes back to the pool.
TEST(ntphttp_listen, accept_limit_zero_serves_one_at_a_time) {
    transport_harness h;
    h.ntp.accept_limit = 0;
    ASSERT_EQ(0, h.ntp.listen("127.0.0.1", 0));
    ASSERT_EQ(0, h.ntp.async_accept());
    const tcp::endpoint listening = acceptor_endpoints(h.ntp)[0];

    clients c;
    c.connect(listening);
    auto first = h.event(1);
    ASSERT_EQ(wyxcppnet::na_accept, first.na);
    c.connect(listening);
    // Gives a wrongly accepted second client half a second to show up as an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(1u, h.event_count());
    EXPECT_EQ(1, h.ntp.live_count[wyxcppnet::nr_server].load());

    // Releasing the first session lets the waiting client be accepted, within 10 seconds.
    h.ntp.release_session(first.session);
    ASSERT_TRUE(h.wait_events(2, std::chrono::seconds(10)));
    auto second = h.events()[1];
    EXPECT_EQ(wyxcppnet::na_accept, second.na);
    EXPECT_EQ(0, second.errcode);
}

// With limit n up to n + 1 accepted sessions live at once: the limit is
// tested after each accept, the new session counted.
TEST(ntphttp_listen, accept_limit_counts_the_new_session) {
    transport_harness h;
    // With limit 2, three of the four clients are accepted, because the limit is tested after each
    // accept with the new session counted. The fourth stays in the backlog.
    h.ntp.accept_limit = 2;
    ASSERT_EQ(0, h.ntp.listen("127.0.0.1", 0));
    ASSERT_EQ(0, h.ntp.async_accept());
    const tcp::endpoint listening = acceptor_endpoints(h.ntp)[0];
    clients c;
    for (int i = 0; i < 4; ++i)
        c.connect(listening);
    ASSERT_TRUE(h.wait_events(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(3u, h.event_count());
    EXPECT_EQ(3, h.ntp.live_count[wyxcppnet::nr_server].load());
}

// stop closes the listeners: nothing is accepted or notified afterwards.
TEST(ntphttp_listen, nothing_is_accepted_after_stop) {
    transport_harness h;
    ASSERT_EQ(0, h.ntp.listen("127.0.0.1", 0));
    ASSERT_EQ(0, h.ntp.async_accept());
    const tcp::endpoint listening = acceptor_endpoints(h.ntp)[0];
    // After stop, connecting to the old endpoint is refused and no event appears.
    h.ntp.stop();
    asio::io_context io;
    tcp::socket client(io);
    boost::system::error_code ec;
    client.connect(listening, ec);
    EXPECT_EQ(asio::error::connection_refused, ec);
    EXPECT_EQ(0u, h.event_count());
}

}  // namespace
