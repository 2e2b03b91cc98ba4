/*
 * Drives the HTTP transport's connect path through transport_harness, which collects the events
 * the transport reports. Real loopback sockets stand in for peers: an acceptor that is never run
 * completes TCP connects, a free port refuses them, and black_hole leaves the SYN unanswered. The
 * tests check what a started connect leaves on the session and its parent, and that each attempt
 * yields exactly one na_connect event, whether it succeeds, is refused or times out. They also
 * check that a late timer changes nothing and that the transport survives a double stop and
 * teardown mid-operation.
 */
#include "wyxntphttp/ntphttp.h"

#include "support/loopback_port.h"
#include "support/wait_until.h"
#include "transport_harness.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <thread>

namespace {

using transport_test::http_sock;
using transport_test::transport_harness;
using wyxcppnet::wyxsession;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A name the resolver refuses without asking any DNS server (a label longer
// than 63 bytes).
const std::string unresolvable_host = std::string(70, 'a') + ".example";

// A loopback port where connects complete (the kernel's backlog) without an accept.
struct loopback_listener {
    // io is declared before acceptor because members are built in declaration order and the
    // acceptor needs io. io is never run, so no accept happens.
    asio::io_context io;
    // Port 0 makes the kernel pick a free port; port() reads back which one.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// The callback does nothing; what matters is that it is non-empty, since each non-empty callback
// takes a unit of the parent's async_count.
wyxcppnet::session_callback counting_callback() {
    return [](wyxsession*, wyxsession*) {};
}

TEST(ntphttp_factory, makes_an_http_transport_or_null) {
    // Argument 2 gives a transport whose type reads 6, and argument 0 gives null. The unique_ptr
    // deletes the transport when the test ends.
    std::unique_ptr<wyxcppnet::wyxntp> ntp(wyxcppnet::wyxntphttp_create(2));
    ASSERT_NE(nullptr, ntp);
    EXPECT_EQ(6, ntp->type);
    EXPECT_EQ(nullptr, wyxcppnet::wyxntphttp_create(0));
}

TEST(ntphttp_connect, pclosec_without_parent_takes_nothing) {
    transport_harness h;
    EXPECT_EQ(nullptr, h.ntp.async_connect("b", "/", "127.0.0.1", 80, false, 0, 0, nullptr,
                                           true, false, {}, {}, {}, 8));
    // Size 1 is just the null slot 0, so no session was made for the refused request.
    EXPECT_EQ(1u, h.ntp.session_list.size());
    EXPECT_EQ(0, h.ntp.live_count[wyxcppnet::nr_client].load());
}

// A start that fails gives everything back: the session to the pool, the
// parent's counts and its link to the child, and no event follows.
TEST(ntphttp_connect, unresolvable_host_gives_everything_back) {
    transport_harness h;
    wyxsession parent;
    // A resolve failure inside the start: the call returns null, but a session was made and then
    // handed back.
    wyxsession* child = h.ntp.async_connect(
        "b", "/", unresolvable_host, 80, false, 0, 0, &parent, true, false,
        counting_callback(), counting_callback(), counting_callback(), 8);
    EXPECT_EQ(nullptr, child);
    EXPECT_EQ(0, parent.async_count.load());
    EXPECT_EQ(0, parent.child_count.load());
    for (wyxsession* entry : parent.children)
        EXPECT_EQ(nullptr, entry);
    EXPECT_EQ(0, h.ntp.live_count[wyxcppnet::nr_client].load());
    // The attempt's session keeps slot 1 but is listed as free and has no socket left.
    ASSERT_EQ(2u, h.ntp.session_list.size());
    EXPECT_EQ(1u, h.ntp.free_indexes.size());
    EXPECT_EQ(nullptr, h.ntp.session_list[1]->sock());
    // No event may arrive even after the transport goes quiet.
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(0u, h.event_count());
}

// Each non-empty callback holds one unit of the parent's async_count; only
// pclosec raises child_count.
TEST(ntphttp_connect, child_request_links_to_its_parent) {
    struct link_case {
        bool callbacks;
        bool pclosec;
        int async_units;
        int child_count;
    };
    // For example, three non-empty callbacks give async_count 3, and pclosec true adds exactly one
    // child_count.
    const link_case cases[] = {
        {true, false, 3, 0},
        {false, false, 0, 0},
        {true, true, 3, 1},
    };
    // One listener serves every case; each case builds its own harness and parent.
    loopback_listener listener;
    for (const auto& c : cases) {
        transport_harness h;
        wyxsession parent;
        auto callback = c.callbacks ? counting_callback() : wyxcppnet::session_callback();
        // Arguments 3 and 77 store 77 in the child's values[3].
        wyxsession* child =
            h.ntp.async_connect("b", "/", "127.0.0.1", listener.port(), false, 3, 77, &parent,
                                c.pclosec, false, callback, callback, callback, 8);
        ASSERT_NE(nullptr, child);
        EXPECT_EQ(c.async_units, parent.async_count.load());
        EXPECT_EQ(c.child_count, parent.child_count.load());
        ASSERT_EQ(1u, parent.children.size());
        EXPECT_EQ(child, parent.children[0]);
        EXPECT_EQ(&parent, child->psession);
        EXPECT_EQ(77u, child->values[3].load());
        // The connect event must arrive before this case's harness is destroyed.
        ASSERT_TRUE(h.wait_events(1));
    }
}

TEST(ntphttp_connect, connected_session_has_endpoints_and_resets_on_close) {
    loopback_listener listener;
    transport_harness h;
    wyxsession* session = h.connect("127.0.0.1", listener.port(), false, 5);
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(1, h.ntp.live_count[wyxcppnet::nr_client].load());
    EXPECT_EQ(wyxcppnet::nr_client, session->nr);
    EXPECT_EQ(5u, session->connect_timeout);

    auto e = h.event(1);
    EXPECT_EQ(session, e.session);
    EXPECT_EQ(wyxcppnet::na_connect, e.na);
    EXPECT_EQ(0, e.errcode);
    // Once the connect event is out, the session holds one async unit and its connect slot flag is
    // clear.
    EXPECT_EQ(1, session->async_count.load());
    EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_connect].load());

    auto* sock = http_sock(session);
    EXPECT_EQ("127.0.0.1", sock->local_ipaddr);
    EXPECT_NE(0, sock->local_port.load());
    EXPECT_EQ("127.0.0.1", sock->remote_ipaddr);
    EXPECT_EQ(listener.port(), sock->remote_port.load());
    // Linger on with timeout 0 makes a close reset the connection instead of waiting to drain.
    asio::socket_base::linger linger;
    sock->tcp_stream().socket().get_option(linger);
    EXPECT_TRUE(linger.enabled());
    EXPECT_EQ(0, linger.timeout());

    // Releasing the session gives back its nr_client count.
    h.ntp.release_session(session);
    EXPECT_EQ(0, h.ntp.live_count[wyxcppnet::nr_client].load());
}

// A numeric host is connected to as it is, IPv4 or IPv6, without taking an
// io_context for a resolver: successive sockets use successive io_contexts.
TEST(ntphttp_connect, numeric_hosts_connect_without_a_resolver) {
    const struct {
        const char* host;
        asio::ip::address listen_on;
    } rows[] = {
        {"127.0.0.1", asio::ip::address_v4::loopback()},
        {"::1", asio::ip::address_v6::loopback()},
    };
    for (const auto& row : rows) {
        asio::io_context io;
        boost::system::error_code ec;
        tcp::acceptor acceptor(io);
        // Each step runs only if the previous one set no error. A host without IPv6 therefore
        // records one non-fatal failure, and the other row still runs.
        acceptor.open(row.listen_on.is_v4() ? tcp::v4() : tcp::v6(), ec);
        if (!ec)
            acceptor.bind(tcp::endpoint(row.listen_on, 0), ec);
        if (!ec)
            acceptor.listen(8, ec);
        if (ec) {
            ADD_FAILURE() << "no listener on " << row.host << ": " << ec.message();
            continue;
        }
        const uint16_t port = acceptor.local_endpoint().port();
        // Both connects use the same host and port. The check below compares their sockets'
        // io_context addresses, which must differ.
        transport_harness h(2);
        wyxsession* first = h.connect(row.host, port, false, 5);
        wyxsession* second = h.connect(row.host, port, false, 5);
        ASSERT_NE(nullptr, first) << row.host;
        ASSERT_NE(nullptr, second) << row.host;
        ASSERT_TRUE(h.wait_events(2)) << row.host;
        for (const auto& e : h.events()) {
            EXPECT_EQ(wyxcppnet::na_connect, e.na) << row.host;
            EXPECT_EQ(0, e.errcode) << row.host << ": " << e.errstr;
        }
        EXPECT_EQ(row.host, http_sock(first)->remote_ipaddr);
        EXPECT_NE(&http_sock(first)->tcp_stream().get_executor().context(),
                  &http_sock(second)->tcp_stream().get_executor().context())
            << row.host;
    }
}

TEST(ntphttp_connect, refused_port_gives_one_failed_event) {
    transport_harness h;
    // free_port gives a loopback port nobody listens on, so the connect is refused; 0 means none
    // was found.
    const uint16_t closed_port = test_support::free_port();
    ASSERT_NE(0, closed_port);
    wyxsession* session = h.connect("127.0.0.1", closed_port, false);
    ASSERT_NE(nullptr, session);
    auto e = h.event(1);
    EXPECT_EQ(wyxcppnet::na_connect, e.na);
    EXPECT_EQ(-1, e.errcode);
    EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_connect].load());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(1u, h.event_count());
}

TEST(ntphttp_connect, unanswered_syn_times_out_with_its_text) {
    transport_test::black_hole hole;
    // Port 0 means the kernel answered every SYN, so there is no hanging connect to test.
    if (hole.port() == 0)
        GTEST_SKIP() << "the kernel answered every SYN; no hanging connect to test";
    transport_harness h;
    wyxsession* session = h.connect("127.0.0.1", hole.port(), false, 1);
    ASSERT_NE(nullptr, session);
    auto e = h.event(1);
    EXPECT_EQ(wyxcppnet::na_connect, e.na);
    // With a connect timeout of 1, both the code and the text come from the connect timer.
    EXPECT_EQ(10060, e.errcode);
    EXPECT_EQ("connect timeout with '1' seconds", e.errstr);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(1u, h.event_count());
}

// The handshake gets its own timer, not the connect timeout.
TEST(ntphttp_connect, stalled_tls_handshake_times_out_with_its_text) {
    loopback_listener listener;  // completes the TCP connect, never answers TLS
    transport_harness h;
    h.ntp.handshake_timeout = 1;
    // The connect timeout is 8 but the handshake timeout is 1. An error text naming the handshake
    // with '1' seconds shows which timer fired.
    wyxsession* session = h.connect("127.0.0.1", listener.port(), true, 8);
    ASSERT_NE(nullptr, session);
    auto e = h.event(1);
    EXPECT_EQ(wyxcppnet::na_connect, e.na);
    EXPECT_EQ(10060, e.errcode);
    EXPECT_EQ("handshake timeout with '1' seconds", e.errstr);
    EXPECT_EQ(0u, session->async_flags[wyxcppnet::async_slot_handshake].load());
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(1u, h.event_count());
}

// A timeout that fires after the completion won does nothing: the event
// keeps errcode 0 and stays single.
TEST(ntphttp_connect, late_timer_changes_nothing) {
    loopback_listener listener;
    transport_harness h;
    // Taken before the connect starts, so it is no later than when the 1-second connect timer
    // fires. The settle point is 100 ms past it.
    const auto timer_due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    wyxsession* session = h.connect("127.0.0.1", listener.port(), false, 1);
    ASSERT_NE(nullptr, session);
    ASSERT_TRUE(h.wait_events(1));
    ASSERT_TRUE(h.settle_after(timer_due + std::chrono::milliseconds(100)));
    EXPECT_EQ(1u, h.event_count());
    EXPECT_EQ(0, session->errcode);
    EXPECT_EQ("", session->errstr);
    // The losing timer must not close the socket either.
    EXPECT_TRUE(http_sock(session)->tcp_stream().socket().is_open());
}

// Calls stop twice, then runs the destructor after it.
TEST(ntphttp_connect, stop_twice_then_destroy) {
    transport_harness h;
    h.ntp.stop();
    h.ntp.stop();
}

// Sessions with a connect in flight at teardown are released with it.
TEST(ntphttp_connect, teardown_with_operations_in_flight) {
    transport_test::black_hole hole;
    loopback_listener listener;
    // Declared after hole and listener, so the harness is destroyed first while both peers are
    // still open. The 30-second timeouts keep every operation pending until then.
    transport_harness h;
    h.ntp.handshake_timeout = 30;
    std::vector<wyxsession*> started{h.connect("127.0.0.1", listener.port(), true, 30)};
    if (hole.port() != 0)
        started.push_back(h.connect("127.0.0.1", hole.port(), false, 30));
    for (wyxsession* session : started) {
        ASSERT_NE(nullptr, session);
        // The TLS one is in its handshake once the TCP connect is done.
        ASSERT_TRUE(test_support::wait_until([session] {
            return session->async_flags[wyxcppnet::async_slot_connect].load() != 0 ||
                   session->async_flags[wyxcppnet::async_slot_handshake].load() != 0;
        }));
    }
}

}  // namespace
