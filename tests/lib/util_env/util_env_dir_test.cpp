#include "util/util_env.h"

#include "log/wyxenv.h"
#include "support/temp_dir.h"
#include "wyxfile/wyxfile.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

namespace {

// Alone in its program: "app.path" is the working directory as first seen,
// so nothing may ask for it before the test has moved.
TEST(util_env_dir, app_path_is_the_working_directory_not_the_executables) {
    test_support::temp_dir elsewhere("util-env-cwd");
    const std::string executable_dir =
        boost::filesystem::path(wyxcppbase::wyxfile::module_file_name()).parent_path().string();
    boost::filesystem::current_path(elsewhere.path());
    const std::string cwd = boost::filesystem::current_path().string();

    wyxcppbase::env_set("app.path", "stale");
    EXPECT_EQ(wyxproduct::util_env::init("no such application"), -1);
    EXPECT_EQ(wyxcppbase::env_get("app.path"), cwd + "\\");
    EXPECT_NE(wyxcppbase::env_get("app.path"), executable_dir + "\\");

    // Later moves change nothing.
    boost::filesystem::current_path(executable_dir);
    EXPECT_EQ(wyxproduct::util_env::init("no such application"), -1);
    EXPECT_EQ(wyxcppbase::env_get("app.path"), cwd + "\\");
}

}  // namespace
