/*
 * Reads a maps file through one 4096-byte chunk that read(2) refills, and hands out either whole
 * lines copied into a fixed line buffer or raw bytes. It also parses one line into a maps_entry
 * whose path points back into that line. open or open_process must come before next_line or
 * read_raw. Both of those draw on the same chunk, so mixing them continues where the other
 * stopped. The parse helpers share one cursor, and each moves it only past what it consumed.
 */
#include "platform/crash/maps_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crash/process_memory.h"

namespace platform {

namespace {

// Reads hex digits; false when there are none.
bool read_hex(const char*& at, const char* end, std::uint64_t* value) {
  // Stops at the first byte that is not a hex digit and leaves `at` on it, so the caller can check
  // that byte next.
  const char* begin = at;
  std::uint64_t result = 0;
  while (at < end) {
    char c = *at;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else break;
    result = (result << 4) | digit;
    ++at;
  }
  *value = result;
  return at > begin;
}

bool read_decimal(const char*& at, const char* end, std::uint64_t* value) {
  const char* begin = at;
  std::uint64_t result = 0;
  while (at < end && *at >= '0' && *at <= '9') result = result * 10 + static_cast<unsigned>(*at++ - '0');
  *value = result;
  return at > begin;
}

// Consumes exactly the expected byte; on a mismatch `at` stays where it was.
bool skip(const char*& at, const char* end, char expected) {
  if (at >= end || *at != expected) return false;
  ++at;
  return true;
}

void skip_spaces(const char*& at, const char* end) {
  while (at < end && (*at == ' ' || *at == '\t')) ++at;
}

}  // namespace

bool parse_maps_line(const char* line, std::size_t length, maps_entry* entry) {
  const char* at = line;
  const char* end = line + length;
  std::uint64_t start, stop, offset, major, minor, inode;
  if (!read_hex(at, end, &start) || !skip(at, end, '-') || !read_hex(at, end, &stop) || !skip(at, end, ' '))
    return false;
  // The permission field is four characters and a space, as in "r-xp ". Only the read and execute
  // letters are kept.
  if (end - at < 5 || at[4] != ' ') return false;
  bool readable = at[0] == 'r';
  bool executable = at[2] == 'x';
  at += 5;
  if (!read_hex(at, end, &offset) || !skip(at, end, ' ')) return false;
  if (!read_hex(at, end, &major) || !skip(at, end, ':') || !read_hex(at, end, &minor) || !skip(at, end, ' '))
    return false;
  if (!read_decimal(at, end, &inode)) return false;
  if (stop < start) return false;
  // Drops the padding before the path. For anonymous memory nothing is left, so path_length is 0.
  skip_spaces(at, end);
  entry->start = static_cast<std::uintptr_t>(start);
  entry->end = static_cast<std::uintptr_t>(stop);
  entry->offset = offset;
  entry->inode = inode;
  entry->readable = readable;
  entry->executable = executable;
  entry->path = at;
  entry->path_length = static_cast<std::size_t>(end - at);
  return true;
}

maps_reader::~maps_reader() { close(); }

bool maps_reader::open(const char* path) {
  // Closing first lets one reader be reopened without leaking its earlier descriptor.
  close();
  do {
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (m_fd < 0 && errno == EINTR);
  // Reset so that bytes buffered from an earlier file are never handed out.
  m_chunk_used = m_chunk_next = 0;
  return m_fd >= 0;
}

bool maps_reader::open_process(pid_t pid) {
  char path[k_proc_path_capacity];
  format_proc_path(path, pid, "maps");
  return open(path);
}

void maps_reader::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool maps_reader::fill() {
  if (m_fd < 0) return false;
  ssize_t got;
  do {
    got = ::read(m_fd, m_chunk, sizeof m_chunk);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  m_chunk_used = static_cast<std::size_t>(got);
  m_chunk_next = 0;
  return true;
}

// Reads byte by byte across refills until a newline or the end of the file. Bytes past the 8192 of
// m_line are dropped but still consumed, so the next line starts in the right place. A last line
// without a newline is still returned, and a file already at its end gives false.
bool maps_reader::next_line(const char** line, std::size_t* length) {
  std::size_t used = 0;
  bool any = false;
  for (;;) {
    if (m_chunk_next == m_chunk_used && !fill()) break;
    any = true;
    char c = m_chunk[m_chunk_next++];
    if (c == '\n') break;
    if (used < sizeof m_line) m_line[used++] = c;
  }
  *line = m_line;
  *length = used;
  return any;
}

// Copies what is buffered, then refills. It returns less than `size` only when fill fails.
std::size_t maps_reader::read_raw(char* into, std::size_t size) {
  std::size_t copied = 0;
  while (copied < size) {
    if (m_chunk_next == m_chunk_used && !fill()) break;
    std::size_t part = m_chunk_used - m_chunk_next;
    if (part > size - copied) part = size - copied;
    for (std::size_t i = 0; i < part; ++i) into[copied + i] = m_chunk[m_chunk_next + i];
    m_chunk_next += part;
    copied += part;
  }
  return copied;
}

}  // namespace platform
