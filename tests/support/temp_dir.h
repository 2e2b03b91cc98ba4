// Public test support: a temporary directory removed with everything in it when the object ends.
#pragma once

#include <string>

namespace test_support {

class temp_dir {
 public:
  // Makes a new directory under $TMPDIR (or /tmp); path() is empty when that failed.
  explicit temp_dir(const std::string& prefix = "varnex-test");
  ~temp_dir();
  temp_dir(temp_dir&& other) noexcept;
  temp_dir& operator=(temp_dir&& other) noexcept;
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return m_path; }
  bool ok() const { return !m_path.empty(); }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;
  // Writes content to path()/relative, making missing parent folders; false on failure.
  bool write_file(const std::string& relative, const std::string& content) const;
  // Makes path()/relative and its parents; false on failure.
  bool make_dir(const std::string& relative) const;

 private:
  void remove();
  std::string m_path;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// Bytes 'a'..'z' then '\n', repeated, n in all: a body whose every offset can be checked.
std::string patterned_bytes(size_t n);

}  // namespace test_support
