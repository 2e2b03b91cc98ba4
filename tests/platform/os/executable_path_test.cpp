#include "platform/os/executable_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(executable_path, is_the_absolute_path_of_this_test_program) {
    std::string path = "untouched";
    ASSERT_EQ(platform::executable_path(path), 0);
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_os_test");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

}  // namespace
