// Internal to platform_crash: the ELF files mapped into this process, from /proc/self/maps,
// with their build ids. Async-signal-safe: fixed tables, reads own memory with a system
// call that reports a bad address instead of faulting.
#pragma once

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

  // Reads every line of the reader: each file whose offset 0 is mapped readable and holds
  // an ELF header becomes a module spanning its later mappings of the same file.
  void collect(maps_reader& reader);

  std::size_t size() const { return m_count; }
  const module_record& operator[](std::size_t index) const { return m_modules[index]; }
  const char* name_of(const module_record& module) const { return m_names + module.name_offset; }

 private:
  void add(const maps_entry& entry);
  void read_build_id(module_record& module);

  module_record m_modules[k_capacity];
  std::size_t m_count = 0;
  char m_names[256 * 1024];
  std::size_t m_names_used = 0;
};

// Copies `size` bytes of this process's memory at `address` into `into`; false (and
// nothing faults) when any of it cannot be read. Async-signal-safe.
bool read_own_memory(std::uintptr_t address, void* into, std::size_t size);

}  // namespace platform
