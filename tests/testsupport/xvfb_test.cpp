#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/run_command.h"

namespace ts = test_support;

TEST(Xvfb, StartsAnswersAndStops) {
  const char* before = std::getenv("DISPLAY");
  std::string previous = before ? before : "";
  ts::xvfb server;
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  ASSERT_FALSE(server.display().empty());
  EXPECT_EQ(std::getenv("DISPLAY"), server.display());

  auto info = ts::run_command({"xdpyinfo"});
  ASSERT_TRUE(info.ok()) << info.err;
  EXPECT_NE(info.out.find("1280x1024"), std::string::npos);

  // A second server in the same process gets another display.
  ts::xvfb second;
  ASSERT_TRUE(second.start(&error)) << error;
  EXPECT_NE(second.display(), server.display());
  EXPECT_TRUE(second.stop());

  std::string display = server.display();
  EXPECT_TRUE(server.stop());
  const char* after = std::getenv("DISPLAY");
  EXPECT_EQ(after ? after : "", previous);
  auto gone = ts::run_command({"xdpyinfo", "-display", display}, {std::chrono::seconds(10), "", {}});
  EXPECT_NE(gone.exit_code, 0);
}
