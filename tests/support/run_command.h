// Public test support: runs a command line tool (curl, openssl, xdotool, lldb...) and captures what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct command_result {
  int exit_code = -1;       // exit code; 128 + signal when killed; -1 when it could not start
  bool timed_out = false;   // killed because it ran past the timeout
  std::string out;          // standard output
  std::string err;          // standard error (or why it could not start)
  bool ok() const { return exit_code == 0 && !timed_out; }
};

struct command_options {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::string input;               // written to its standard input, which is then closed
  std::vector<std::string> env;    // "NAME=value" entries added to the environment
};

// Runs argv (argv[0] looked up on PATH) to its end or until the timeout, which kills its process group.
command_result run_command(const std::vector<std::string>& argv, const command_options& options = {});

// True when a program of that name is on PATH.
bool program_exists(const std::string& name);

}  // namespace test_support
