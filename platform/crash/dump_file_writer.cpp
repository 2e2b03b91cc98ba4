/*
 * Buffers a dump's bytes and writes them to the file with raw write system calls, tracking the
 * file offset where the next append lands. append fills the 16 KiB buffer and flushes it when
 * full, and append_memory reads another process's memory through m_page one page at a time.
 * write_at flushes, seeks back to patch earlier bytes, then seeks to the end again. A failed write
 * or seek, or an offset past 4 GiB, clears m_ok, and later writes are skipped until start.
 */
#include "platform/crash/dump_file_writer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/crash/process_memory.h"

namespace platform {

namespace {

constexpr std::uint64_t k_largest_rva = 0xffffffffu;
constexpr std::size_t k_page = 4096;

// The raw system call: no sanitizer's interceptor runs inside the crash handler.
ssize_t raw_write(int fd, const void* data, std::size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_write, fd, data, size));
}

}  // namespace

void dump_file_writer::start(int fd) {
  m_fd = fd;
  m_ok = fd >= 0;
  m_position = 0;
  m_used = 0;
}

void dump_file_writer::write_all(const void* data, std::size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (m_ok && size > 0) {
    ssize_t written = raw_write(m_fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      m_ok = false;
      return;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void dump_file_writer::append(const void* data, std::size_t size) {
  if (!m_ok) return;
  // m_position counts bytes appended, buffered or not, so the limit holds before anything reaches
  // the file. For example, position 0xFFFFFF00 plus 0x200 bytes passes k_largest_rva and ends the
  // dump.
  if (m_position + size > k_largest_rva) {
    m_ok = false;
    return;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  m_position += size;
  while (size > 0) {
    std::size_t room = sizeof m_buffer - m_used;
    std::size_t part = size < room ? size : room;
    std::memcpy(m_buffer + m_used, bytes, part);
    m_used += part;
    bytes += part;
    size -= part;
    if (m_used == sizeof m_buffer) flush();
  }
}

void dump_file_writer::append_zeros(std::size_t size) {
  static const unsigned char k_zeros[256] = {};
  while (size > 0) {
    std::size_t part = size < sizeof k_zeros ? size : sizeof k_zeros;
    append(k_zeros, part);
    size -= part;
  }
}

void dump_file_writer::align(std::size_t alignment) {
  std::size_t rest = static_cast<std::size_t>(m_position % alignment);
  if (rest != 0) append_zeros(alignment - rest);
}

void dump_file_writer::append_memory(pid_t pid, std::uintptr_t address, std::size_t size) {
  if (!m_ok) return;
  if (m_position + size > k_largest_rva) {
    m_ok = false;
    return;
  }
  // Page by page, so one unreadable page costs only itself.
  static_assert(sizeof m_page == k_page, "one page at a time");
  while (m_ok && size > 0) {
    // For example, address 0x1ff0 with size 0x30 reads 0x10 bytes up to 0x2000, then 0x20 bytes
    // from the next page, so no read spans two pages.
    std::size_t to_page_end = k_page - (address % k_page);
    std::size_t part = size < to_page_end ? size : to_page_end;
    if (!read_process_memory(pid, address, m_page, part)) std::memset(m_page, 0, part);
    append(m_page, part);
    address += part;
    size -= part;
  }
}

void dump_file_writer::flush() {
  if (m_used == 0) return;
  write_all(m_buffer, m_used);
  m_used = 0;
}

void dump_file_writer::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  flush();
  if (!m_ok) return;
  if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    m_ok = false;
    return;
  }
  write_all(data, size);
  // Returns to the end, so later appends follow the bytes already written instead of overwriting
  // the patched region.
  if (::lseek(m_fd, static_cast<off_t>(m_position), SEEK_SET) < 0) m_ok = false;
}

}  // namespace platform
