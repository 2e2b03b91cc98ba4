#include "support/net_namespace.h"

#include <gtest/gtest.h>

#include "support/loopback_port.h"
#include "support/nginx_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace ts = test_support;

// Port 80 of a namespace of the test's own: free, and served only to this process.
TEST(NetNamespace, FixedPortServedInsideOnly) {
  ts::temp_dir docroot;
  ASSERT_TRUE(docroot.write_file("probe.txt", "inside"));
  std::string error;
  if (!ts::enter_new_net_namespace(&error)) GTEST_SKIP() << error;
  ts::nginx_site site;
  site.name = "fixed";
  site.docroot = docroot.path();
  site.port = 80;
  ts::nginx_server server({site});
  ASSERT_TRUE(server.start(&error)) << error;
  auto r = ts::run_command({"curl", "-s", "--max-time", "10", "http://127.0.0.1/probe.txt"});
  EXPECT_EQ(r.out, "inside");
  // Only loopback exists here: no route to anywhere else.
  auto routes = ts::run_command({"ip", "-4", "route", "show"});
  EXPECT_EQ(routes.out, "");
}
