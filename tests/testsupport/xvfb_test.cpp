#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/run_command.h"

namespace ts = test_support;

namespace {

// A connection to the display's own socket (the abstract one: a file in /tmp/.X11-unix can
// be another namespace's server's), which ends when that very server does; -1 on failure.
int connect_to_server_of(const std::string& display) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = "/tmp/.X11-unix/X" + display.substr(1);
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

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

  // Stopped, the server is gone, though another test's server may take its display number
  // at once (asking the display would reach that one): a connection made before ends.
  int connection = connect_to_server_of(server.display());
  ASSERT_GE(connection, 0) << std::strerror(errno);
  EXPECT_TRUE(server.stop());
  const char* after = std::getenv("DISPLAY");
  EXPECT_EQ(after ? after : "", previous);
  pollfd ended{connection, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 10000), 1);
  char byte;
  EXPECT_LE(::read(connection, &byte, 1), 0) << "the server sent something";
  ::close(connection);
}
