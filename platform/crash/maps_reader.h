// Internal to platform_crash: reads the lines of a process's maps (/proc/<pid>/maps) and
// parses them.
// Async-signal-safe: fixed buffers, open(2)/read(2) only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// One line of /proc/<pid>/maps: "start-end perms offset dev inode   path".
struct maps_entry {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::uint64_t offset = 0;
  std::uint64_t inode = 0;
  bool readable = false;
  bool executable = false;
  const char* path = nullptr;  // inside the parsed line; empty for anonymous memory
  std::size_t path_length = 0;
};

// Parses one line (without its newline); false when it is not of that form.
bool parse_maps_line(const char* line, std::size_t length, maps_entry* entry);

class maps_reader {
 public:
  maps_reader() = default;
  ~maps_reader();
  maps_reader(const maps_reader&) = delete;
  maps_reader& operator=(const maps_reader&) = delete;

  // Opens /proc/self/maps (or another file of that form); false when it cannot.
  bool open(const char* path = "/proc/self/maps");
  // Opens the maps of process `pid`.
  bool open_process(pid_t pid);
  // The next line without its newline, valid until the next call; false at the end.
  // A line longer than the line buffer is cut to its length.
  bool next_line(const char** line, std::size_t* length);
  // Reads raw bytes, for copying the file as it is; 0 at the end.
  std::size_t read_raw(char* into, std::size_t size);
  void close();

 private:
  bool fill();

  int m_fd = -1;
  char m_chunk[4096];
  std::size_t m_chunk_used = 0;
  std::size_t m_chunk_next = 0;
  char m_line[8192];
};

}  // namespace platform
