// Test program: takes the single-instance lock NAME and says what happened.
//   single_instance_holder NAME hold    keeps the lock until killed
//   single_instance_holder NAME probe   exits at once
// Prints "acquired", "already_running" or "failed: <why>"; exits 0, 3 or 4 accordingly.
#include "platform/instance/single_instance.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: single_instance_holder NAME hold|probe\n");
    return 2;
  }
  platform::single_instance instance;
  switch (instance.acquire(argv[1])) {
    case platform::single_instance::result::acquired:
      std::printf("acquired\n");
      std::fflush(stdout);
      break;
    case platform::single_instance::result::already_running:
      std::printf("already_running\n");
      return 3;
    case platform::single_instance::result::failed:
      std::printf("failed: %s\n", instance.error().c_str());
      return 4;
  }
  if (std::strcmp(argv[2], "hold") == 0) {
    for (;;) ::pause();  // until the test ends it
  }
  return 0;
}
