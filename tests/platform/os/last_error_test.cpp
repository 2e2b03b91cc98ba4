/*
 * Tests the per-thread last-error store. set_last_error records a code and an optional text, and
 * record_errno records errno. last_error_text returns the recorded text, or else the system's
 * English message for the code, or "unknown" when there is none. error_text gives the same message
 * for any code without touching the store.
 */
#include "platform/os/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <string>
#include <thread>

namespace {

TEST(last_error, code_and_english_text) {
    const struct {
        int code;
        const char* text;
    } cases[] = {{ENOENT, "No such file or directory"},
                 {EACCES, "Permission denied"},
                 {0, "unknown"},          // nothing recorded
                 {987654, "unknown"},     // the system has no text
                 {-1, "unknown"}};
    // For each row the stored code, last_error_text and error_text(code) must all agree.
    for (const auto& c : cases) {
        platform::set_last_error(c.code);
        EXPECT_EQ(platform::last_error_code(), c.code);
        EXPECT_EQ(platform::last_error_text(), c.text) << c.code;
        EXPECT_EQ(platform::error_text(c.code), c.text) << c.code;
    }
}

TEST(last_error, recorded_text_wins_and_is_dropped_by_the_next_error) {
    // The code -1 alone gives "unknown", so seeing this text shows that a recorded text takes
    // precedence over the code.
    platform::set_last_error(-1, "libx.so: cannot open shared object file");
    EXPECT_EQ(platform::last_error_code(), -1);
    EXPECT_EQ(platform::last_error_text(), "libx.so: cannot open shared object file");
    // Setting a code without text discards the earlier text.
    platform::set_last_error(ENOENT);
    EXPECT_EQ(platform::last_error_text(), "No such file or directory");
}

TEST(last_error, record_errno_takes_the_current_errno) {
    errno = EEXIST;
    platform::record_errno();
    EXPECT_EQ(platform::last_error_code(), EEXIST);
    EXPECT_EQ(platform::last_error_text(), "File exists");
}

TEST(last_error, is_kept_per_thread) {
    platform::set_last_error(ENOENT);
    int other_before = -2;
    std::thread([&] {
        other_before = platform::last_error_code();
        platform::set_last_error(EACCES);
    }).join();
    // A new thread starts at 0, and its own set_last_error leaves the main thread's code
    // untouched.
    EXPECT_EQ(other_before, 0);
    EXPECT_EQ(platform::last_error_code(), ENOENT);
}

}  // namespace
