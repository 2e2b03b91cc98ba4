// Internal to platform_crash: the ELF files mapped into the dumped process, from its maps,
// with their build ids. Async-signal-safe: fixed tables, reads the process's memory with a
// system call that reports a bad address instead of faulting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/crash/maps_reader.h"

namespace platform {

struct module_record {
  std::uintptr_t base = 0;  // start of the mapping of file offset 0
  std::uintptr_t end = 0;   // end of the last mapping of the same file
  std::size_t name_offset = 0;  // in the table's name pool
  std::size_t name_length = 0;
  unsigned char build_id[64] = {};
  std::size_t build_id_length = 0;
};

class module_table {
 public:
  static constexpr std::size_t k_capacity = 1024;

  // Reads every line of the reader (the maps of process `pid`): each file whose offset 0
  // is mapped readable and holds an ELF header becomes a module spanning its later
  // mappings of the same file.
  void collect(maps_reader& reader, pid_t pid);

  std::size_t size() const { return m_count; }
  const module_record& operator[](std::size_t index) const { return m_modules[index]; }
  const char* name_of(const module_record& module) const { return m_names + module.name_offset; }

 private:
  void add(const maps_entry& entry, pid_t pid);
  void read_build_id(module_record& module, pid_t pid);

  module_record m_modules[k_capacity];
  std::size_t m_count = 0;
  char m_names[256 * 1024];
  std::size_t m_names_used = 0;
};

}  // namespace platform
