/*
 * Tests load_library, find_symbol and free_library, which return null or -1 on failure. They
 * record the loader's message where last_error_code and last_error_text can read it.
 */
#include "platform/os/dynamic_library.h"

#include "platform/os/last_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(dynamic_library, loads_looks_up_and_frees) {
    // libm.so.6 is the versioned file name of the C math library.
    platform::library_handle library = platform::load_library("libm.so.6");
    ASSERT_NE(library, nullptr) << platform::last_error_text();
    void* symbol = platform::find_symbol(library, "cos");
    ASSERT_NE(symbol, nullptr) << platform::last_error_text();
    // The symbol is cast to the type of cos, so calling it with 0 must return exactly 1.
    auto cosine = reinterpret_cast<double (*)(double)>(symbol);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(platform::free_library(library), 0);
}

TEST(dynamic_library, failures_keep_the_loader_text) {
    // The code is cleared first, so a nonzero code afterwards can only come from the failed load.
    platform::set_last_error(0);
    EXPECT_EQ(platform::load_library("/nonexistent/libnothing.so"), nullptr);
    EXPECT_NE(platform::last_error_code(), 0);
    // The recorded text is the loader's own message, which names the file it could not open.
    EXPECT_NE(platform::last_error_text().find("/nonexistent/libnothing.so"), std::string::npos)
        << platform::last_error_text();

    platform::library_handle library = platform::load_library("libm.so.6");
    ASSERT_NE(library, nullptr);
    platform::set_last_error(0);
    EXPECT_EQ(platform::find_symbol(library, "no_such_symbol_here"), nullptr);
    EXPECT_NE(platform::last_error_code(), 0);
    EXPECT_NE(platform::last_error_text().find("no_such_symbol_here"), std::string::npos)
        << platform::last_error_text();
    EXPECT_EQ(platform::free_library(library), 0);
}

TEST(dynamic_library, null_handles_are_refused) {
    EXPECT_EQ(platform::find_symbol(nullptr, "cos"), nullptr);
    // Even a null handle records some text. last_error_text gives "unknown" only when nothing was
    // recorded.
    EXPECT_NE(platform::last_error_text(), "unknown");
    // Freeing a null handle returns -1, while a successful free returns 0.
    EXPECT_EQ(platform::free_library(nullptr), -1);
}

}  // namespace
