/*
 * Checks wyxdbinone, a database interface that never opens. open fails, and each data operation
 * returns -1 with a single log line naming the method, leaving its outputs untouched. Each check
 * gets its object from the factory through make() and watches log lines with log_capture.
 * Per-thread setup and teardown are checked to succeed on many threads at once. The process flag
 * is checked to be a set-or-clear value in the global g_dbi_flag rather than a count.
 */
#include "wyxdbinone/wyxdbinone.h"

#include "lib/log/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxcppbase::wyxdbi;
using wyxcppbase::wyxdbinone;
using texts = std::vector<std::string>;

// The message each data operation logs on failure.
const char k_not_opened[] = "database has not been opened";

// Wraps the factory's result so that it is deleted through the wyxdbi base.
std::unique_ptr<wyxdbi> make()
{
    return std::unique_ptr<wyxdbi>(wyxcppbase::wyxdbinone_create());
}

TEST(wyxdbinone, factory_makes_an_unopened_object_with_empty_configuration)
{
    std::unique_ptr<wyxdbi> dbi = make();
    ASSERT_NE(dbi, nullptr);
    EXPECT_FALSE(dbi->m_opened);
    EXPECT_EQ(dbi->m_info.name, "");
    EXPECT_EQ(dbi->m_info.port, 0);
    EXPECT_EQ(dbi->m_info.reserved_d, 0);
}

TEST(wyxdbinone, open_never_opens_and_logs_once)
{
    log_capture log;
    std::unique_ptr<wyxdbi> dbi = make();
    // m_opened is preset to true to show that open clears it even while failing.
    dbi->m_opened = true;  // open closes whatever it finds
    EXPECT_EQ(dbi->open(), -1);
    EXPECT_FALSE(dbi->m_opened);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(varnex_test::message_of(lines[0]), "it's error to enter here, the api is not open");
    EXPECT_EQ(varnex_test::function_of(lines[0]), "wyxcppbase::wyxdbinone::open");
}

TEST(wyxdbinone, every_data_operation_fails_with_one_line)
{
    std::unique_ptr<wyxdbi> dbi = make();
    std::string text = "kept";
    std::int64_t i64 = 7;
    // The outputs start nonzero so that any write by a failing call would show.
    char buffer[4] = {'k', 0, 0, 0};
    std::size_t length = 7;
    std::uint64_t u64 = 7;
    double real = 7.5;
    std::uint32_t u32 = 7;
    std::int32_t i32 = 7;

    struct operation {
        const char* function;
        std::function<int()> call;
    };
    // Each entry names the method expected in the log line; the get_field_value overloads all log
    // under one name.
    const operation operations[] = {
        {"execute", [&] { return dbi->execute("select 1"); }},
        {"query", [&] { return dbi->query("select 1", 0, 10); }},
        {"transaction", [&] { return dbi->transaction({"a", "b"}); }},
        {"move", [&] { return dbi->move(3); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", text); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", i64); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", buffer, sizeof buffer, length); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", u64); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", real); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", u32); }},
        {"get_field_value", [&] { return dbi->get_field_value("f", i32); }},
    };
    int index = 0;
    for (const operation& op : operations) {
        // A fresh capture for each call, so each call must add exactly one line.
        log_capture log;
        EXPECT_EQ(op.call(), -1) << index;
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << index;
        EXPECT_EQ(varnex_test::message_of(lines[0]), k_not_opened) << index;
        EXPECT_EQ(varnex_test::function_of(lines[0]),
                  std::string("wyxcppbase::wyxdbinone::") + op.function) << index;
        ++index;
    }
    // No output was touched.
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(i64, 7);
    EXPECT_EQ(buffer[0], 'k');
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(u64, 7u);
    EXPECT_EQ(real, 7.5);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(i32, 7);
}

TEST(wyxdbinone, bool_field_fails_through_the_int_field)
{
    std::unique_ptr<wyxdbi> dbi = make();
    // Both starting values are tried, so the bool is seen to stay unchanged whichever it was.
    for (bool start : {true, false}) {
        log_capture log;
        bool out = start;
        EXPECT_EQ(dbi->get_field_value("f", out), -1);
        EXPECT_EQ(out, start);
        // The int overload logs first, and then the bool form adds its own failure line.
        EXPECT_EQ(log.messages(), texts({k_not_opened, "this->get_field_value failed"}));
    }
}

TEST(wyxdbinone, thread_operations_succeed_on_many_threads_at_once)
{
    const int thread_count = 8;
    const int rounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // Each thread builds its own object; failures is atomic because all threads add to it.
        threads.emplace_back([&] {
            std::unique_ptr<wyxdbi> dbi = make();
            for (int r = 0; r < rounds; ++r) {
                // A null object from the factory counts as a failure, and thread_exit runs only on
                // a non-null object.
                if (!dbi || dbi->thread_init() != 0)
                    ++failures;
                if (dbi)
                    dbi->thread_exit();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(wyxdbinone, process_flag_is_set_and_cleared_not_counted)
{
    wyxdbinone dbi;
    EXPECT_EQ(dbi.set_process_flag(), 0);
    EXPECT_EQ(wyxcppbase::g_dbi_flag, 1);
    EXPECT_EQ(dbi.set_process_flag(), 0);
    // A second set still leaves 1, so the flag is not a counter.
    EXPECT_EQ(wyxcppbase::g_dbi_flag, 1);
    dbi.clear_process_flag();
    EXPECT_EQ(wyxcppbase::g_dbi_flag, 0);
    dbi.clear_process_flag();
    // Clearing an already-clear flag leaves it at 0.
    EXPECT_EQ(wyxcppbase::g_dbi_flag, 0);
}

}  // namespace
