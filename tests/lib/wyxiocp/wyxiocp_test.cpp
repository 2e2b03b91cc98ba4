#include "wyxiocp/wyxiocp.h"

#include "support/own_resources.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using wyxcppnet::wyxiocp;

// Position of each handed-out io_context, taken from its address in the order
// the pool first hands them out.
std::vector<size_t> handout_order(wyxiocp& pool, size_t calls) {
    std::vector<boost::asio::io_context*> seen;
    std::vector<size_t> order;
    for (size_t i = 0; i < calls; ++i) {
        boost::asio::io_context* io = &pool.next();
        size_t pos = 0;
        while (pos < seen.size() && seen[pos] != io)
            ++pos;
        if (pos == seen.size())
            seen.push_back(io);
        order.push_back(pos);
    }
    return order;
}

TEST(wyxiocp, size_zero_throws_with_its_text) {
    try {
        wyxiocp pool(0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("io_context_pool size is 0", e.what());
    }
}

TEST(wyxiocp, hands_out_round_robin) {
    struct round_robin_case {
        uint32_t size;
        size_t calls;
        std::vector<size_t> expected;
    };
    const round_robin_case cases[] = {
        {1, 3, {0, 0, 0}},
        {3, 5, {0, 1, 2, 0, 1}},
        {8, 10, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1}},
    };
    for (const auto& c : cases) {
        wyxiocp pool(c.size);
        EXPECT_EQ(c.expected, handout_order(pool, c.calls)) << "size " << c.size;
    }
}

TEST(wyxiocp, concurrent_handout_stays_within_the_pool) {
    wyxiocp pool(4);
    std::set<boost::asio::io_context*> members;
    for (int i = 0; i < 4; ++i)
        members.insert(&pool.next());
    ASSERT_EQ(4u, members.size());

    std::vector<std::future<bool>> callers;
    for (int t = 0; t < 4; ++t) {
        callers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < 2000; ++i) {
                if (members.count(&pool.next()) == 0)
                    return false;
            }
            return true;
        }));
    }
    for (auto& c : callers)
        EXPECT_TRUE(c.get());
}

// Each handler runs on the thread of its own io_context: one distinct thread
// per io_context, none of them the caller.
TEST(wyxiocp, runs_each_io_context_on_a_thread_of_its_own) {
    const uint32_t size = 3;
    wyxiocp pool(size);
    pool.start();

    std::mutex mutex;
    std::condition_variable ran;
    std::vector<std::thread::id> ids;
    for (uint32_t i = 0; i < size; ++i) {
        boost::asio::post(pool.next(), [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ids.push_back(std::this_thread::get_id());
            ran.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(ran.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return ids.size() == size; }));
    }
    pool.stop();

    std::set<std::thread::id> distinct(ids.begin(), ids.end());
    EXPECT_EQ(size, distinct.size());
    EXPECT_EQ(0u, distinct.count(std::this_thread::get_id()));
}

// The work guards keep idle threads alive: a handler posted long after start
// still runs, and stop() ends the threads; a second stop() returns at once.
TEST(wyxiocp, idle_pool_keeps_running_until_stopped_twice) {
    wyxiocp pool(2);
    pool.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::promise<void> ran;
    boost::asio::post(pool.next(), [&] { ran.set_value(); });
    EXPECT_EQ(std::future_status::ready,
              ran.get_future().wait_for(std::chrono::seconds(10)));

    pool.stop();
    pool.stop();
}

// After stop() no pool thread is left, and a handler posted then never runs.
TEST(wyxiocp, stop_leaves_no_thread) {
    std::atomic<int> ran_after_stop{0};
    const std::set<pid_t> before = test_support::thread_ids();
    {
        wyxiocp pool(3);
        pool.start();
        const std::set<pid_t> started = test_support::added(before, test_support::thread_ids());
        EXPECT_EQ(3u, started.size());
        pool.stop();
        EXPECT_TRUE(test_support::threads_gone(started));
        for (int i = 0; i < 3; ++i)
            boost::asio::post(pool.next(), [&] { ran_after_stop.fetch_add(1); });
    }
    EXPECT_EQ(0, ran_after_stop.load());
}

// An owner that forgets stop(): the destructor ends the threads instead of
// leaving them on freed io_contexts.
TEST(wyxiocp, destroying_a_running_pool_ends_its_threads) {
    const std::set<pid_t> before = test_support::thread_ids();
    std::set<pid_t> started;
    {
        wyxiocp pool(2);
        pool.start();
        started = test_support::added(before, test_support::thread_ids());
        std::promise<void> ran;
        boost::asio::post(pool.next(), [&] { ran.set_value(); });
        ran.get_future().wait();
    }
    EXPECT_EQ(2u, started.size());
    EXPECT_TRUE(test_support::threads_gone(started));
}

// A pool that never started can be stopped and destroyed.
TEST(wyxiocp, stop_without_start) {
    wyxiocp pool(2);
    pool.stop();
}

}  // namespace
