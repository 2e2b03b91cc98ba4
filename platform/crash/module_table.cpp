/*
 * Builds a table of the ELF modules mapped into a process by walking its maps lines from a
 * maps_reader opened by the caller. A module starts at a readable mapping of an absolute path at
 * file offset 0 whose memory begins with the ELF magic. Later mappings of the same file extend it,
 * and anonymous mappings in between do not break the run. Names are packed, each with a
 * terminating zero, into one shared buffer. Each module's GNU build id is read from the process
 * memory through its program headers.
 */
#include "platform/crash/module_table.h"

#include <elf.h>

#include <cstring>

#include "platform/crash/process_memory.h"

namespace platform {

namespace {

bool same_path(const char* a, std::size_t a_length, const char* b, std::size_t b_length) {
  return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

}  // namespace

void module_table::collect(maps_reader& reader, pid_t pid) {
  m_count = 0;
  m_names_used = 0;
  const char* line;
  std::size_t length;
  bool extending = false;  // the last module may still grow by later mappings of its file
  while (reader.next_line(&line, &length)) {
    maps_entry entry;
    if (!parse_maps_line(line, length, &entry)) continue;
    if (entry.path_length == 0) continue;  // anonymous memory (a module's .bss) keeps it open
    if (extending) {
      module_record& last = m_modules[m_count - 1];
      // For example, /lib/a.so at [1000,2000) with offset 0, then [2000,5000) at offset 1000, with
      // an anonymous [5000,6000) after it, gives one module spanning [1000,5000).
      if (same_path(name_of(last), last.name_length, entry.path, entry.path_length) && entry.start >= last.end) {
        last.end = entry.end;
        continue;
      }
      extending = false;
    }
    // Skips bracketed names such as "[stack]" and later pieces of a file whose first mapping was
    // not taken.
    if (entry.path[0] != '/' || entry.offset != 0 || !entry.readable) continue;
    std::size_t before = m_count;
    add(entry, pid);
    // Extends only when add accepted the mapping; a rejected file cannot absorb later mappings.
    extending = m_count > before;
  }
}

void module_table::add(const maps_entry& entry, pid_t pid) {
  // Both the table and the name buffer, including the terminating zero, must have room; otherwise
  // the module is dropped.
  if (m_count == k_capacity || m_names_used + entry.path_length + 1 > sizeof m_names) return;
  unsigned char magic[SELFMAG];
  if (!read_process_memory(pid, entry.start, magic, sizeof magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) return;

  module_record& module = m_modules[m_count];
  module = module_record{};
  module.base = entry.start;
  module.end = entry.end;
  module.name_offset = m_names_used;
  module.name_length = entry.path_length;
  std::memcpy(m_names + m_names_used, entry.path, entry.path_length);
  m_names[m_names_used + entry.path_length] = '\0';
  m_names_used += entry.path_length + 1;
  // Runs before the count grows, so a module is visible only once complete.
  read_build_id(module, pid);
  ++m_count;
}

// The GNU build-id note, found through the program headers of the mapped file.
void module_table::read_build_id(module_record& module, pid_t pid) {
  Elf64_Ehdr header;
  if (!read_process_memory(pid, module.base, &header, sizeof header)) return;
  // Only 64-bit ELF files with standard program header entries are read, and at most 256 headers.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 256)
    return;

  // The load bias: where file offset 0 is mapped, less the address the file gives it.
  std::uintptr_t bias = 0;
  bool have_bias = false;
  for (unsigned i = 0; i < header.e_phnum && !have_bias; ++i) {
    Elf64_Phdr program;
    if (!read_process_memory(pid, module.base + header.e_phoff + i * sizeof program, &program, sizeof program)) return;
    if (program.p_type == PT_LOAD && program.p_offset == 0) {
      // For example, a shared object with p_vaddr 0 mapped at 0x7f0000000000 has that address as
      // its bias, and an executable with p_vaddr 0x400000 mapped at 0x400000 has bias 0.
      bias = module.base - program.p_vaddr;
      have_bias = true;
    }
  }
  if (!have_bias) return;

  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program;
    if (!read_process_memory(pid, module.base + header.e_phoff + i * sizeof program, &program, sizeof program)) return;
    if (program.p_type != PT_NOTE) continue;
    unsigned char notes[2048];
    // At most 2048 bytes of each note segment are examined.
    std::size_t size = program.p_filesz < sizeof notes ? program.p_filesz : sizeof notes;
    if (!read_process_memory(pid, bias + program.p_vaddr, notes, size)) continue;
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= size) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes + at, sizeof note);
      std::size_t name_at = at + sizeof note;
      // Name and descriptor are each padded to 4 bytes. For example, namesz 4 and descsz 20 put
      // the next note 36 bytes further, counting the 12-byte header.
      std::size_t desc_at = name_at + ((note.n_namesz + 3u) & ~3u);
      std::size_t next = desc_at + ((note.n_descsz + 3u) & ~3u);
      if (next > size) break;
      // The GNU name is "GNU" with its terminating zero, so 4 bytes. An id longer than the
      // record's buffer is skipped.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0 &&
          note.n_descsz > 0 && note.n_descsz <= sizeof module.build_id) {
        std::memcpy(module.build_id, notes + desc_at, note.n_descsz);
        module.build_id_length = note.n_descsz;
        return;
      }
      at = next;
    }
  }
}

}  // namespace platform
