#include "platform/os/executable_path.h"

#include "support/run_command.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(executable_path, is_the_absolute_path_of_this_test_program) {
    std::string path = "untouched";
    ASSERT_EQ(platform::executable_path(path), 0);
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_os_test");
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

// Where the copy that runs as a child writes what it saw.
const char k_child_report[] = "VARNEX_EXECUTABLE_PATH_REPORT";
const char k_child_removes[] = "VARNEX_EXECUTABLE_PATH_REMOVE";

// A program whose file is removed (or replaced, as an upgrade does) while it
// runs is still named by the path it started from, not by the kernel's
// "<path> (deleted)"; a file whose name really ends so keeps it.
TEST(executable_path, outlives_the_removal_of_the_program_file) {
    if (const char* report = std::getenv(k_child_report)) {
        // The child: a copy of this program.
        std::string before, after;
        ASSERT_EQ(platform::executable_path(before), 0);
        if (std::getenv(k_child_removes) != nullptr) {
            ASSERT_EQ(::unlink(before.c_str()), 0);
        }
        ASSERT_EQ(platform::executable_path(after), 0);
        std::ofstream(report) << before << "\n" << after << "\n";
        return;
    }
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"program", true},
        {"program (deleted)", true},
        {"program (deleted)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.removed ? ", removed" : ""));
        test_support::temp_dir dir;
        const std::string copy = dir.file(c.name);
        std::filesystem::copy_file("/proc/self/exe", copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        test_support::command_options options;
        options.env = {std::string(k_child_report) + "=" + dir.file("report")};
        if (c.removed) options.env.push_back(std::string(k_child_removes) + "=1");
        const auto result = test_support::run_command(
            {copy, "--gtest_filter=executable_path.outlives_the_removal_of_the_program_file"}, options);
        ASSERT_TRUE(result.ok()) << result.out << result.err;
        EXPECT_EQ(test_support::read_file(dir.file("report")), copy + "\n" + copy + "\n");
        EXPECT_EQ(std::filesystem::exists(copy), !c.removed);
    }
}

}  // namespace
