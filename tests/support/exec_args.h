// Internal to the test support: argv and environment arrays built before fork, so the child only execs.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class exec_args {
 public:
  // env holds "NAME=value" entries that replace or extend the current environment.
  exec_args(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  const char* file() const { return m_argv_text.front().c_str(); }
  char* const* argv() { return m_argv.data(); }
  char* const* envp() { return m_envp.data(); }

 private:
  std::vector<std::string> m_argv_text;
  std::vector<std::string> m_env_text;
  std::vector<char*> m_argv;
  std::vector<char*> m_envp;
};

}  // namespace test_support
