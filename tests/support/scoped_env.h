// Public test support: sets an environment variable for a scope and puts back what was there before.
#pragma once

#include <optional>
#include <string>

namespace test_support {

class scoped_env {
 public:
  // value nullopt unsets the variable for the scope.
  scoped_env(std::string name, const std::optional<std::string>& value);
  ~scoped_env();
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_previous;
};

}  // namespace test_support
