/*
 * Builds the null-terminated argv and envp arrays for execvpe: the current environment without any
 * entry whose name an override shares, then the overrides.
 */
#include "support/exec_args.h"

#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {
std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

exec_args::exec_args(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : m_argv_text(argv) {
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& over : env) replaced = replaced || name_of(over) == name_of(entry);
    if (!replaced) m_env_text.push_back(entry);
  }
  m_env_text.insert(m_env_text.end(), env.begin(), env.end());
  // These pointers point into the owned strings and stay valid while those vectors are unchanged.
  for (auto& a : m_argv_text) m_argv.push_back(a.data());
  m_argv.push_back(nullptr);
  for (auto& e : m_env_text) m_envp.push_back(e.data());
  m_envp.push_back(nullptr);
}

}  // namespace test_support
