// Internal to platform_crash: appends the bytes of a dump to a file through a fixed buffer.
// Async-signal-safe: no allocation, only write(2), lseek(2) and process_vm_readv(2).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

class dump_file_writer {
 public:
  dump_file_writer() = default;
  dump_file_writer(const dump_file_writer&) = delete;
  dump_file_writer& operator=(const dump_file_writer&) = delete;

  // Begins a new file: appends go to fd from its offset 0.
  void start(int fd);

  // Offset of the next byte appended: the RVA of what comes next.
  std::uint32_t position() const { return static_cast<std::uint32_t>(m_position); }
  // False once any write failed or the file passed 4 GiB (RVAs are 32-bit).
  bool ok() const { return m_ok; }

  void append(const void* data, std::size_t size);
  void append_zeros(std::size_t size);
  // Pads with zeros to a multiple of alignment.
  void align(std::size_t alignment);
  // Copies `size` bytes of the memory of process `pid` at `address`; pages that cannot be
  // read are written as zeros, so the layout promised by the caller holds.
  void append_memory(pid_t pid, std::uintptr_t address, std::size_t size);
  // Writes out what the buffer holds.
  void flush();
  // Overwrites bytes already in the file (after flush), e.g. the header at offset 0.
  void write_at(std::uint64_t offset, const void* data, std::size_t size);

 private:
  void write_all(const void* data, std::size_t size);

  int m_fd = -1;
  bool m_ok = true;
  std::uint64_t m_position = 0;
  std::size_t m_used = 0;
  unsigned char m_buffer[16384];
  unsigned char m_page[4096];
};

}  // namespace platform
