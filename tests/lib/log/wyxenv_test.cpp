/*
 * Tests the process-wide key/value table behind env_get, env_set and env_set_u64. It covers reads
 * of absent keys, replacing a value, decimal text for 64-bit values, and readers racing one
 * writer. table_size reads g_env under g_env_mutex, so comparing sizes before and after a call
 * shows whether that call inserted a key.
 */
#include "log/wyxenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t table_size() {
    // Taking the table's own mutex keeps the size from being read in the middle of an insert from
    // another test's thread.
    boost::mutex::scoped_lock lock(wyxcppbase::g_env_mutex);
    return wyxcppbase::g_env.size();
}

TEST(wyxenv, absent_key_reads_empty_and_is_not_inserted) {
    const std::size_t before = table_size();
    EXPECT_EQ(wyxcppbase::env_get("wyxenv.test.never.written"), "");
    // An unchanged size shows that a read of a missing key adds no entry.
    EXPECT_EQ(table_size(), before);
}

TEST(wyxenv, set_replaces_the_value_of_an_existing_key) {
    wyxcppbase::env_set("wyxenv.test.replace", "first");
    const std::size_t after_first = table_size();
    wyxcppbase::env_set("wyxenv.test.replace", "second");
    EXPECT_EQ(wyxcppbase::env_get("wyxenv.test.replace"), "second");
    // Replacing a value must not add a second entry for the same key.
    EXPECT_EQ(table_size(), after_first);
    // Keys are byte strings: case matters.
    EXPECT_EQ(wyxcppbase::env_get("WYXENV.TEST.REPLACE"), "");
    // An empty value is stored as such.
    wyxcppbase::env_set("wyxenv.test.replace", "");
    EXPECT_EQ(wyxcppbase::env_get("wyxenv.test.replace"), "");
    EXPECT_EQ(table_size(), after_first);
}

TEST(wyxenv, set_u64_stores_decimal_text) {
    const struct {
        std::uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {300, "300"},
                 {4294967296ull, "4294967296"},
                 {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"}};
    // Each case rewrites the same key; 4294967296 is the first value above 32 bits, so truncation
    // to 32 bits would show there.
    for (const auto& c : cases) {
        wyxcppbase::env_set_u64("wyxenv.test.u64", c.value);
        EXPECT_EQ(wyxcppbase::env_get("wyxenv.test.u64"), c.text);
    }
}

TEST(wyxenv, concurrent_readers_never_see_a_torn_value) {
    // Long values, so that a copy racing with an assignment would show.
    const std::string a(4096, 'a');
    // Different lengths as well as letters, so a half-copied value differs from both a and b.
    const std::string b(8192, 'b');
    wyxcppbase::env_set("wyxenv.test.race", a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                std::string value = wyxcppbase::env_get("wyxenv.test.race");
                if (value != a && value != b)
                    ++torn;
            }
        });
    }
    std::thread writer([&] {
        // 20000 alternating writes: odd i writes a, even i writes b.
        for (int i = 0; i < 20000; ++i)
            wyxcppbase::env_set("wyxenv.test.race", i % 2 ? a : b);
        // Set only after the last write, so the readers keep reading for the whole run.
        done = true;
    });
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
