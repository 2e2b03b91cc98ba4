/*
 * Creates a uniquely named directory with mkdtemp and removes the whole tree when the owning
 * object ends or is assigned over. Moves hand the path on and clear the source, so only one object
 * removes it. Helpers build paths under it, write files and read them back, and produce
 * predictable bodies for tests.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

temp_dir::temp_dir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX in the buffer in place, hence the writable copy. On failure m_path
  // stays empty, and each helper that checks it returns false.
  if (::mkdtemp(buf.data())) m_path = buf.data();
}

temp_dir::~temp_dir() { remove(); }

temp_dir::temp_dir(temp_dir&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

temp_dir& temp_dir::operator=(temp_dir&& other) noexcept {
  if (this != &other) {
    remove();
    m_path = std::move(other.m_path);
    other.m_path.clear();
  }
  return *this;
}

void temp_dir::remove() {
  if (m_path.empty()) return;
  std::error_code ec;
  // Errors are ignored and the path is cleared either way, so a second remove() does nothing.
  fs::remove_all(m_path, ec);
  m_path.clear();
}

std::string temp_dir::file(const std::string& relative) const { return m_path + "/" + relative; }

bool temp_dir::make_dir(const std::string& relative) const {
  if (m_path.empty()) return false;
  std::error_code ec;
  fs::create_directories(file(relative), ec);
  return !ec;
}

bool temp_dir::write_file(const std::string& relative, const std::string& content) const {
  if (m_path.empty()) return false;
  fs::path target = file(relative);
  std::error_code ec;
  // create_directories reports no error when the parent already exists.
  fs::create_directories(target.parent_path(), ec);
  if (ec) return false;
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A file that failed to open leaves the stream failed, so flush() converts to false.
  return static_cast<bool>(out.flush());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string patterned_bytes(size_t n) {
  static const char kLine[] = "abcdefghijklmnopqrstuvwxyz\n";
  constexpr size_t kLineSize = sizeof(kLine) - 1;
  std::string out;
  out.reserve(n);
  while (out.size() + kLineSize <= n) out.append(kLine, kLineSize);
  out.append(kLine, n - out.size());
  return out;
}

}  // namespace test_support
