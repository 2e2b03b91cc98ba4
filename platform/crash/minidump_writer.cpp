/*
 * Builds a minidump by appending each part in turn through one dump_file_writer and recording
 * where each part landed. Space for the header and the stream directory is reserved as zeros
 * first, and the header is written over it last, once every stream's location is known. The thread
 * registers and stacks are appended first into g_threads, and the thread list and memory list then
 * only refer to them by RVA. find_stack, the module list and the maps stream each reopen the
 * shared g_maps and close it again. All tables are file-level statics, so one dump is written at a
 * time.
 */
#include "platform/crash/minidump_writer.h"

#include <cstring>

#include "platform/crash/cpu_context.h"
#include "platform/crash/dump_file_writer.h"
#include "platform/crash/maps_reader.h"
#include "platform/crash/minidump_format.h"
#include "platform/crash/module_table.h"

namespace platform {

namespace {

using minidump::put_location;
using minidump::put_u16;
using minidump::put_u32;
using minidump::put_u64;

// Most of a deep stack is far from the crash: keep the part nearest the stack pointer.
constexpr std::size_t k_stack_limit = 1024 * 1024;
// Below the stack pointer: the red zone a leaf function may use without moving it.
constexpr std::size_t k_red_zone = 128;

// The head reserves exactly this many directory entries, one per add call in write_minidump.
constexpr std::size_t k_stream_count = 7;
// Threads beyond this many are left out of the dump.
constexpr std::size_t k_thread_capacity = 4096;

// A block of process memory: its address in the crashed process, its length, and where its copy
// sits in the file.
struct memory_range {
  std::uint64_t start = 0;
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

struct location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

// What append_thread records for one thread, so the thread list can be written after all the raw
// data.
struct thread_record {
  std::uint32_t id = 0;
  memory_range stack;
  location context;
};

// The tables are far too big for a signal stack.
maps_reader g_maps;
module_table g_modules;
dump_file_writer g_out;
thread_record g_threads[k_thread_capacity];

// Builds the directory entries in memory; an add beyond k_stream_count is dropped.
class stream_directory {
 public:
  void add(std::uint32_t type, location where) {
    if (m_count == k_stream_count) return;
    unsigned char* entry = m_bytes + minidump::k_directory_entry_size * m_count++;
    put_u32(entry, type);
    put_location(entry + 4, where.size, where.rva);
  }
  std::uint32_t count() const { return static_cast<std::uint32_t>(m_count); }
  const unsigned char* bytes() const { return m_bytes; }

 private:
  unsigned char m_bytes[minidump::k_directory_entry_size * k_stream_count] = {};
  std::size_t m_count = 0;
};

// The memory that holds the stack from just below the stack pointer to the stack's top.
// After a stack overflow the stack pointer lies in the guard gap below the stack's
// mapping; that mapping then starts the range.
memory_range find_stack(pid_t pid, std::uint64_t stack_pointer) {
  memory_range stack;
  if (!g_maps.open_process(pid)) return stack;
  // Starts the range 128 bytes below the stack pointer, rounded down to 16. For example, sp
  // 0x7ffd1000 gives 0x7ffd0f80.
  std::uint64_t want = stack_pointer > k_red_zone ? (stack_pointer - k_red_zone) & ~std::uint64_t{15} : 0;
  const char* line;
  std::size_t length;
  std::uint64_t best_start = 0, best_end = 0;
  while (g_maps.next_line(&line, &length)) {
    maps_entry entry;
    if (!parse_maps_line(line, length, &entry) || !entry.readable) continue;
    // The mapping that holds the stack pointer wins outright, clipped to start at `want` but not
    // below the mapping's own start.
    if (entry.start <= stack_pointer && stack_pointer < entry.end) {
      best_start = want > entry.start ? want : entry.start;
      best_end = entry.end;
      break;
    }
    // Otherwise the lowest readable mapping that starts above the stack pointer within 1 MiB is
    // kept, which covers the overflow case.
    if (entry.start > stack_pointer && entry.start - stack_pointer <= k_stack_limit &&
        (best_end == 0 || entry.start < best_start)) {
      best_start = entry.start;
      best_end = entry.end;
    }
  }
  g_maps.close();
  if (best_end > best_start) {
    std::uint64_t size = best_end - best_start;
    stack.start = best_start;
    // At most 1 MiB is kept, counted upward from best_start.
    stack.size = static_cast<std::uint32_t>(size < k_stack_limit ? size : k_stack_limit);
  }
  return stack;
}

// Decodes UTF-8, one code point at a time; a byte that starts no valid sequence is U+FFFD.
std::uint32_t next_code_point(const unsigned char*& at, const unsigned char* end) {
  unsigned char lead = *at++;
  if (lead < 0x80) return lead;
  // Payload bytes that follow the lead: 3 for F0–F4, 2 for E0–EF, 1 for C2–DF. C0, C1 and stray
  // continuation bytes get -1.
  int follow = lead >= 0xf0 && lead < 0xf5 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc2 && lead < 0xe0 ? 1 : -1;
  if (follow < 0 || end - at < follow) return 0xfffd;
  // Keeps the lead's payload bits: 0x1f for one follow byte, 0x0f for two, 0x07 for three. For
  // example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
  std::uint32_t code = lead & (0x3f >> follow);
  for (int i = 0; i < follow; ++i) {
    if ((at[i] & 0xc0) != 0x80) return 0xfffd;
    code = code << 6 | (at[i] & 0x3f);
  }
  static const std::uint32_t k_smallest[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, values past U+10FFFF and surrogates. On rejection only the lead byte
  // has been consumed, so decoding resumes at the next byte.
  if (code < k_smallest[follow] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return 0xfffd;
  at += follow;
  return code;
}

// Counts with the same decoder that append_string encodes with, so the recorded length matches the
// units written.
std::size_t utf16_units(const char* text, std::size_t length) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = at + length;
  std::size_t units = 0;
  while (at < end) units += next_code_point(at, end) > 0xffff ? 2 : 1;
  return units;
}

// A string record: its length in bytes, the UTF-16LE text and a terminating zero unit.
std::uint32_t append_string(dump_file_writer& out, const char* text, std::size_t length) {
  out.align(4);
  std::uint32_t rva = out.position();
  unsigned char size[4];
  // The length counts bytes of UTF-16 and leaves out the terminating zero unit.
  put_u32(size, static_cast<std::uint32_t>(utf16_units(text, length) * 2));
  out.append(size, sizeof size);
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = at + length;
  while (at < end) {
    std::uint32_t code = next_code_point(at, end);
    unsigned char unit[4];
    if (code > 0xffff) {
      // For example, U+1F600 minus 0x10000 is 0xF600, which gives the high unit 0xD83D and the low
      // unit 0xDE00.
      code -= 0x10000;
      put_u16(unit, static_cast<std::uint16_t>(0xd800 | code >> 10));
      put_u16(unit + 2, static_cast<std::uint16_t>(0xdc00 | (code & 0x3ff)));
      out.append(unit, 4);
    } else {
      put_u16(unit, static_cast<std::uint16_t>(code));
      out.append(unit, 2);
    }
  }
  out.append_zeros(2);
  return rva;
}

location append_context(dump_file_writer& out, const ucontext_t& registers) {
  // Static, to keep 1232 bytes off the signal stack.
  static unsigned char context[minidump::k_context_amd64_size];
  fill_context_amd64(context, registers);
  out.align(16);
  location where{static_cast<std::uint32_t>(sizeof context), out.position()};
  out.append(context, sizeof context);
  return where;
}

memory_range append_stack(dump_file_writer& out, pid_t pid, std::uint64_t stack_pointer) {
  memory_range stack = find_stack(pid, stack_pointer);
  out.align(16);
  // The RVA is taken after alignment. When find_stack found nothing, the size is 0 and
  // append_memory_list leaves the range out.
  stack.rva = out.position();
  out.append_memory(pid, static_cast<std::uintptr_t>(stack.start), stack.size);
  return stack;
}

// A thread's registers and stack, kept for the thread list.
void append_thread(dump_file_writer& out, pid_t pid, std::uint32_t id, const ucontext_t& registers,
                   std::size_t* count) {
  // Threads past the capacity are silently left out; the crashed thread is appended first, so it
  // always gets index 0.
  if (*count == k_thread_capacity) return;
  thread_record& thread = g_threads[(*count)++];
  thread.id = id;
  thread.context = append_context(out, registers);
  thread.stack = append_stack(out, pid, stack_pointer_of(registers));
}

void put_memory_descriptor(unsigned char* at, const memory_range& range) {
  put_u64(at, range.start);
  put_location(at + 8, range.size, range.rva);
}

location append_thread_list(dump_file_writer& out, std::size_t count) {
  out.align(4);
  // The stream is a 4-byte count followed by 48-byte records. The stack descriptor sits at 24,
  // after id, suspend count, priority class, priority and the 8-byte TEB, and the context location
  // sits at 40.
  location where{static_cast<std::uint32_t>(4 + minidump::k_thread_size * count), out.position()};
  unsigned char head[4];
  put_u32(head, static_cast<std::uint32_t>(count));
  out.append(head, sizeof head);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char thread[minidump::k_thread_size] = {};
    put_u32(thread, g_threads[i].id);
    put_memory_descriptor(thread + 24, g_threads[i].stack);
    put_location(thread + 40, g_threads[i].context.size, g_threads[i].context.rva);
    out.append(thread, sizeof thread);
  }
  return where;
}

// The stacks of the threads, those that were found.
location append_memory_list(dump_file_writer& out, std::size_t count) {
  // Counted first, because the stream size and count precede the descriptors.
  std::uint32_t ranges = 0;
  for (std::size_t i = 0; i < count; ++i)
    if (g_threads[i].stack.size > 0) ++ranges;
  out.align(4);
  location where{4 + static_cast<std::uint32_t>(minidump::k_memory_descriptor_size) * ranges, out.position()};
  unsigned char head[4];
  put_u32(head, ranges);
  out.append(head, sizeof head);
  for (std::size_t i = 0; i < count; ++i) {
    if (g_threads[i].stack.size == 0) continue;
    unsigned char range[minidump::k_memory_descriptor_size];
    put_memory_descriptor(range, g_threads[i].stack);
    out.append(range, sizeof range);
  }
  return where;
}

location append_exception(dump_file_writer& out, const crash_description& crash, location context) {
  unsigned char stream[minidump::k_exception_stream_size] = {};
  put_u32(stream, crash.thread_id);
  // The exception record starts after the thread id and 4 alignment bytes. Its code is at 0, its
  // flags at 4, and the address at 16, after the 8-byte pointer to a nested record. The context
  // location follows the 152-byte record, at 160.
  unsigned char* record = stream + 8;
  put_u32(record, static_cast<std::uint32_t>(crash.signal_number));
  put_u32(record + 4, static_cast<std::uint32_t>(crash.signal_code));
  put_u64(record + 16, crash.fault_address);
  put_location(stream + 160, context.size, context.rva);
  out.align(4);
  location where{sizeof stream, out.position()};
  out.append(stream, sizeof stream);
  return where;
}

location append_module_list(dump_file_writer& out, pid_t pid) {
  if (g_maps.open_process(pid)) {
    g_modules.collect(g_maps, pid);
    g_maps.close();
  }
  // Static, sized to the module table, so the string and CodeView RVAs survive until the entries
  // that refer to them are written.
  static std::uint32_t name_rva[module_table::k_capacity];
  static location cv_record[module_table::k_capacity];
  // Names and build-id records are appended before the list, because each module entry needs their
  // RVAs.
  for (std::size_t i = 0; i < g_modules.size(); ++i) {
    const module_record& module = g_modules[i];
    name_rva[i] = append_string(out, g_modules.name_of(module), module.name_length);
    cv_record[i] = location{};
    if (module.build_id_length > 0) {
      out.align(4);
      // The CodeView record is the signature followed by the raw build id, so its size is 4 plus
      // the id's length.
      cv_record[i] = location{static_cast<std::uint32_t>(4 + module.build_id_length), out.position()};
      unsigned char signature[4];
      put_u32(signature, minidump::k_cv_elf_build_id_signature);
      out.append(signature, sizeof signature);
      out.append(module.build_id, module.build_id_length);
    }
  }
  out.align(4);
  location where{static_cast<std::uint32_t>(4 + minidump::k_module_size * g_modules.size()), out.position()};
  unsigned char count[4];
  put_u32(count, static_cast<std::uint32_t>(g_modules.size()));
  out.append(count, sizeof count);
  for (std::size_t i = 0; i < g_modules.size(); ++i) {
    const module_record& module = g_modules[i];
    unsigned char entry[minidump::k_module_size] = {};
    put_u64(entry, module.base);
    std::uint64_t size = module.end - module.base;
    // The format's size field is 32 bits, so a larger span is clamped to 0xffffffff.
    put_u32(entry + 8, static_cast<std::uint32_t>(size > 0xffffffffu ? 0xffffffffu : size));
    // The name RVA sits at 20, after the 8-byte base, size, checksum and time stamp.
    put_u32(entry + 20, name_rva[i]);
    put_location(entry + minidump::k_module_cv_record_offset, cv_record[i].size, cv_record[i].rva);
    out.append(entry, sizeof entry);
  }
  return where;
}

location append_system_info(dump_file_writer& out, const system_description& system) {
  std::uint32_t version_rva = append_string(out, system.version_text, std::strlen(system.version_text));
  unsigned char info[minidump::k_system_info_size] = {};
  put_u16(info, minidump::k_processor_architecture_amd64);
  put_u16(info + 2, system.processor_level);
  put_u16(info + 4, system.processor_revision);
  // The processor count field is one byte; the product type at 7 stays zero.
  info[6] = system.processor_count;
  put_u32(info + 8, system.major_version);
  put_u32(info + 12, system.minor_version);
  put_u32(info + 16, system.build_number);
  put_u32(info + 20, minidump::k_platform_linux);
  put_u32(info + 24, version_rva);
  for (int i = 0; i < 3; ++i) put_u32(info + 32 + 4 * i, system.vendor_id[i]);
  put_u32(info + 44, system.version_information);
  put_u32(info + 48, system.feature_information);
  put_u32(info + 52, system.amd_extended_features);
  out.align(4);
  location where{sizeof info, out.position()};
  out.append(info, sizeof info);
  return where;
}

location append_misc_info(dump_file_writer& out, pid_t pid) {
  unsigned char info[minidump::k_misc_info_size] = {};
  put_u32(info, sizeof info);
  // The flag says only the process id field of this record is filled in.
  put_u32(info + 4, minidump::k_misc_process_id);
  put_u32(info + 8, static_cast<std::uint32_t>(pid));
  out.align(4);
  location where{sizeof info, out.position()};
  out.append(info, sizeof info);
  return where;
}

location append_linux_maps(dump_file_writer& out, pid_t pid) {
  // The RVA is taken before any byte is written, without alignment. If the maps cannot be opened,
  // the entry still goes in with size 0.
  location where{0, out.position()};
  if (!g_maps.open_process(pid)) return where;
  static char chunk[4096];
  std::uint64_t total = 0;
  for (std::size_t got; (got = g_maps.read_raw(chunk, sizeof chunk)) > 0;) {
    out.append(chunk, got);
    total += got;
  }
  g_maps.close();
  where.size = static_cast<std::uint32_t>(total);
  return where;
}

}  // namespace

bool write_minidump(int fd, const crash_description& crash, thread_source* other_threads,
                    const system_description& system) {
  dump_file_writer& out = g_out;
  out.start(fd);
  pid_t pid = crash.process_id;

  std::size_t head_size = minidump::k_header_size + minidump::k_directory_entry_size * k_stream_count;
  // Reserves the header and directory, so the streams start right after them.
  out.append_zeros(head_size);

  // The crashed thread first: the debugger opens the dump on it.
  std::size_t thread_count = 0;
  append_thread(out, pid, crash.thread_id, *crash.registers, &thread_count);
  // The crashed thread was appended first into an empty table, so its context is at index 0.
  location crash_context = g_threads[0].context;
  std::size_t others = other_threads == nullptr ? 0 : other_threads->count();
  for (std::size_t i = 0; i < others; ++i) {
    const ucontext_t* registers = other_threads->registers(i);
    if (registers != nullptr) append_thread(out, pid, other_threads->thread_id(i), *registers, &thread_count);
  }

  stream_directory directory;
  directory.add(minidump::k_thread_list_stream, append_thread_list(out, thread_count));
  directory.add(minidump::k_exception_stream, append_exception(out, crash, crash_context));
  directory.add(minidump::k_memory_list_stream, append_memory_list(out, thread_count));
  directory.add(minidump::k_module_list_stream, append_module_list(out, pid));
  directory.add(minidump::k_system_info_stream, append_system_info(out, system));
  directory.add(minidump::k_misc_info_stream, append_misc_info(out, pid));
  directory.add(minidump::k_linux_maps_stream, append_linux_maps(out, pid));

  // Directory RVA (at 12) equals the header size because the directory follows the header
  // directly. The checksum at 16 and the flags at 24 stay zero.
  unsigned char head[minidump::k_header_size + minidump::k_directory_entry_size * k_stream_count] = {};
  put_u32(head, minidump::k_signature);
  put_u32(head + 4, minidump::k_version);
  put_u32(head + 8, directory.count());
  put_u32(head + 12, minidump::k_header_size);
  put_u32(head + 20, static_cast<std::uint32_t>(crash.time));
  std::memcpy(head + minidump::k_header_size, directory.bytes(),
              minidump::k_directory_entry_size * directory.count());
  // Written last, over the zeros reserved at offset 0, once every location is known.
  out.write_at(0, head, sizeof head);
  return out.ok();
}

}  // namespace platform
