#include "wyxntphttp/wyxntp.h"

#include "lib/wyxntphttp/recording_ntp.h"
#include "lib/log/log_capture.h"
#include "test_sock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using varnex_test::log_capture;
using varnex_test::log_target;
using varnex_test::recording_ntp;
using wyxcppnet::wyxsession;

// How often each test object was destroyed, by its id (addresses are reused).
// Sockets are deleted outside the pool lock, by whichever thread releases.
std::mutex g_deletions_mutex;
std::map<int, int> g_deletions;
void count_deletion(int id) {
    std::lock_guard<std::mutex> lock(g_deletions_mutex);
    ++g_deletions[id];
}
int deletions_of(int id) {
    std::lock_guard<std::mutex> lock(g_deletions_mutex);
    return g_deletions[id];
}
// Runs inside the next socket's destructor, then is cleared (under
// g_deletions_mutex).
std::function<void()> g_while_deleting;
std::atomic<int> g_next_id{1};

// The framework's test socket (no TLS set up), counting its deletions.
class counted_sock : public varnex_test::test_sock {
public:
    explicit counted_sock(boost::asio::io_context& io) : test_sock(io, false) {}
    ~counted_sock() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(g_deletions_mutex);
            ++g_deletions[id];
            hook.swap(g_while_deleting);
        }
        if (hook)
            hook();
    }
    const int id = g_next_id++;
};

class counted_session : public wyxsession {
public:
    ~counted_session() override { count_deletion(id); }
    const int id = g_next_id++;
};

// Hands a session out the way a transport does: pooled first, else new.
wyxsession* acquire(wyxcppnet::wyxntp& ntp, std::int32_t role, bool with_sock) {
    wyxsession* s = ntp.take_free_session();
    if (s != nullptr) {
        s->reset();
    } else {
        s = new counted_session;
        s->m_md = ntp.md;
        ntp.add_session(s);
    }
    s->nr = role;
    if (with_sock) {
        s->m_sock = new counted_sock(ntp.iocp.next());
        ntp.live_count[role].fetch_add(1);
    }
    return s;
}

TEST(ntp_pool, defaults_of_a_new_transport) {
    recording_ntp ntp;
    EXPECT_EQ(ntp.init_bufsize, 32768u);
    EXPECT_EQ(ntp.max_send_bufsize, 65536u);
    EXPECT_EQ(ntp.connect_timeout, 8u);
    EXPECT_EQ(ntp.send_timeout, 32u);
    EXPECT_EQ(ntp.recv_timeout, 32u);
    EXPECT_EQ(ntp.accept_limit, 100u);
    EXPECT_EQ(ntp.type, 0);
    EXPECT_EQ(ntp.md, nullptr);
    EXPECT_TRUE(ntp.notify.empty());
    EXPECT_TRUE(ntp.get_netsrv_callback().empty());
    for (const auto& count : ntp.live_count) EXPECT_EQ(count.load(), 0);
    std::vector<wyxsession*> list{reinterpret_cast<wyxsession*>(1)};
    ntp.sessions(list);
    EXPECT_EQ(list, std::vector<wyxsession*>{nullptr});
}

TEST(ntp_pool, indexes_start_at_1_and_are_reused_first_released_first) {
    recording_ntp ntp;
    wyxsession* a = acquire(ntp, wyxcppnet::nr_client, false);
    wyxsession* b = acquire(ntp, wyxcppnet::nr_client, false);
    wyxsession* c = acquire(ntp, wyxcppnet::nr_server, false);
    EXPECT_EQ(a->index, 1u);
    EXPECT_EQ(b->index, 2u);
    EXPECT_EQ(c->index, 3u);

    ntp.release_session(b);
    ntp.release_session(a);
    ntp.release_session(c);
    EXPECT_EQ(ntp.take_free_session(), b);
    EXPECT_EQ(ntp.take_free_session(), a);
    EXPECT_EQ(ntp.take_free_session(), c);
    EXPECT_EQ(ntp.take_free_session(), nullptr);

    // Released again, then a newcomer: the pool grows only when nothing is free.
    ntp.release_session(a);
    EXPECT_EQ(acquire(ntp, wyxcppnet::nr_client, false), a);
    wyxsession* d = acquire(ntp, wyxcppnet::nr_client, false);
    EXPECT_EQ(d->index, 4u);
    std::vector<wyxsession*> list;
    ntp.sessions(list);
    EXPECT_EQ(list, (std::vector<wyxsession*>{nullptr, a, b, c, d}));
}

TEST(ntp_pool, release_deletes_the_socket_counts_the_role_and_resets) {
    recording_ntp ntp;
    wyxsession* client = acquire(ntp, wyxcppnet::nr_client, true);
    wyxsession* server = acquire(ntp, wyxcppnet::nr_server, true);
    wyxsession* bare = acquire(ntp, wyxcppnet::nr_client, false);
    EXPECT_EQ(ntp.live_count[1].load(), 1);
    EXPECT_EQ(ntp.live_count[2].load(), 1);
    const int client_sock = static_cast<counted_sock*>(client->sock())->id;

    client->bsid = "0x01-0x01-c";
    client->errcode = -1;
    client->busy = 1;  // a recycling worker leaves it set
    ntp.release_session(client);
    EXPECT_EQ(deletions_of(client_sock), 1);
    EXPECT_EQ(client->sock(), nullptr);
    EXPECT_EQ(ntp.live_count[2].load(), 0);
    EXPECT_EQ(ntp.live_count[1].load(), 1);
    EXPECT_TRUE(client->bsid.empty());
    EXPECT_EQ(client->errcode, 0);
    EXPECT_EQ(client->busy.load(), 0);

    // Without a socket the counters stay; the session is still reset and queued.
    bare->url = "/x";
    ntp.release_session(bare);
    EXPECT_EQ(ntp.live_count[2].load(), 0);
    EXPECT_TRUE(bare->url.empty());
    EXPECT_EQ(ntp.take_free_session(), client);
    EXPECT_EQ(ntp.take_free_session(), bare);

    ntp.release_session(server);
    EXPECT_EQ(ntp.live_count[1].load(), 0);
}

TEST(ntp_pool, release_leaves_foreign_null_and_queued_sessions_alone) {
    recording_ntp ntp;
    recording_ntp other;
    wyxsession* mine = acquire(ntp, wyxcppnet::nr_client, false);
    wyxsession* theirs = acquire(other, wyxcppnet::nr_client, false);
    ntp.release_session(nullptr);
    ntp.release_session(theirs);  // index 1 of the other pool names mine here
    EXPECT_EQ(ntp.take_free_session(), nullptr);

    // Queued twice, one session would be handed to two users.
    ntp.release_session(mine);
    ntp.release_session(mine);
    EXPECT_EQ(ntp.take_free_session(), mine);
    EXPECT_EQ(ntp.take_free_session(), nullptr);
}

TEST(ntp_pool, close_summary_only_for_a_session_that_logged) {
    recording_ntp ntp;
    wyxsession* quiet = acquire(ntp, wyxcppnet::nr_client, true);
    wyxsession* talkative = acquire(ntp, wyxcppnet::nr_client, true);
    log_capture quiet_log(quiet->logger);
    log_capture talkative_log(talkative->logger);
    {
        // As a recycling worker does: the session's logger is the thread's target.
        log_target target(quiet->logger);
        ntp.release_session(quiet);
    }
    EXPECT_FALSE(quiet_log.file_exists());
    {
        log_target target(talkative->logger);
        WYXLOG("request sent");
        ntp.release_session(talkative);
    }
    const auto lines = talkative_log.written();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "request sent");
    EXPECT_EQ(lines[1].function, "wyxcppnet::wyxsession::save_dbglog");
    EXPECT_EQ(lines[1].message.rfind("session ", 0), 0u);
    EXPECT_NE(lines[1].message.find(" close with 'client', "), std::string::npos);
    EXPECT_TRUE(talkative->logger.is_empty());
}

TEST(ntp_pool, destruction_deletes_every_session_and_socket_once) {
    std::vector<int> sessions_made, socks_made;
    {
        recording_ntp ntp;
        for (int i = 0; i < 6; ++i) {
            wyxsession* s = acquire(ntp, i % 2 ? wyxcppnet::nr_server : wyxcppnet::nr_client, true);
            sessions_made.push_back(static_cast<counted_session*>(s)->id);
            socks_made.push_back(static_cast<counted_sock*>(s->sock())->id);
        }
        std::vector<wyxsession*> list;
        ntp.sessions(list);
        // Three in use, three back in the pool, one of them released and reused.
        ntp.release_session(list[2]);
        ntp.release_session(list[4]);
        ntp.release_session(list[6]);
        acquire(ntp, wyxcppnet::nr_client, false);
        ntp.release_session(list[2]);
    }
    for (int id : sessions_made) EXPECT_EQ(deletions_of(id), 1) << id;
    for (int id : socks_made) EXPECT_EQ(deletions_of(id), 1) << id;
}

TEST(ntp_pool, close_all_empties_the_pool) {
    recording_ntp ntp;
    wyxsession* a = acquire(ntp, wyxcppnet::nr_client, false);
    acquire(ntp, wyxcppnet::nr_client, false);
    ntp.release_session(a);
    ntp.close_all();
    EXPECT_EQ(ntp.take_free_session(), nullptr);
    std::vector<wyxsession*> list;
    ntp.sessions(list);
    EXPECT_EQ(list, (std::vector<wyxsession*>{nullptr, nullptr, nullptr}));
    // The pool still works afterwards, with fresh indexes.
    EXPECT_EQ(acquire(ntp, wyxcppnet::nr_client, false)->index, 3u);
}

// A released session's socket is closed outside the pool lock: another
// thread takes a session while the close is still running.
TEST(ntp_pool, socket_closes_outside_the_pool_lock) {
    recording_ntp ntp;
    wyxsession* spare = acquire(ntp, wyxcppnet::nr_client, false);
    wyxsession* closing = acquire(ntp, wyxcppnet::nr_client, true);
    ntp.release_session(spare);
    std::future<wyxsession*> taken;
    bool taken_during_close = false;
    std::unique_lock<std::mutex> set_hook(g_deletions_mutex);
    g_while_deleting = [&] {
        taken = std::async(std::launch::async, [&ntp] { return ntp.take_free_session(); });
        taken_during_close = taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    set_hook.unlock();
    ntp.release_session(closing);
    EXPECT_TRUE(taken_during_close);
    EXPECT_EQ(taken.get(), spare);
    EXPECT_EQ(ntp.take_free_session(), closing) << "queued once its close was done";
}

// Several threads take and give back sessions at once: no session is ever
// held by two of them, and the pool ends with every session free exactly once.
TEST(ntp_pool, concurrent_take_and_release_hand_each_session_to_one_holder) {
    recording_ntp ntp;
    constexpr int k_threads = 8;
    constexpr int k_rounds = 400;
    std::atomic<int> double_holds{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&ntp, &double_holds, t] {
            for (int i = 0; i < k_rounds; ++i) {
                wyxsession* s = acquire(ntp, t % 2 ? wyxcppnet::nr_server : wyxcppnet::nr_client,
                                        i % 3 == 0);
                std::uint8_t free_flag = 0;
                if (!s->peer_closing.compare_exchange_strong(free_flag, 1)) ++double_holds;
                s->step.fetch_add(1);
                s->peer_closing.store(0);
                ntp.release_session(s);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(double_holds.load(), 0);
    EXPECT_EQ(ntp.live_count[1].load(), 0);
    EXPECT_EQ(ntp.live_count[2].load(), 0);
    std::vector<wyxsession*> list;
    ntp.sessions(list);
    ASSERT_GE(list.size(), 2u);
    ASSERT_LE(list.size(), static_cast<std::size_t>(k_threads) + 1);
    std::set<wyxsession*> freed;
    for (wyxsession* s = ntp.take_free_session(); s != nullptr; s = ntp.take_free_session())
        EXPECT_TRUE(freed.insert(s).second);
    EXPECT_EQ(freed.size(), list.size() - 1);
}

}  // namespace
