// Internal to platform_crash: the minidump file format's numbers (stream types, record
// sizes, field offsets) and little-endian stores into byte buffers. Records are laid out
// by offset rather than as C structs, so no packing or alignment rule of the compiler
// can shift a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace minidump {

constexpr std::uint32_t k_signature = 0x504d444d;  // "MDMP"
constexpr std::uint32_t k_version = 0xa793;

// Stream types.
constexpr std::uint32_t k_thread_list_stream = 3;
constexpr std::uint32_t k_module_list_stream = 4;
constexpr std::uint32_t k_memory_list_stream = 5;
constexpr std::uint32_t k_exception_stream = 6;
constexpr std::uint32_t k_system_info_stream = 7;
constexpr std::uint32_t k_misc_info_stream = 15;
constexpr std::uint32_t k_linux_maps_stream = 0x47670009;  // the text of /proc/self/maps

// Header: signature, version, stream count, directory RVA, checksum, time stamp, flags.
constexpr std::size_t k_header_size = 32;
// Directory entry: stream type, data size, RVA.
constexpr std::size_t k_directory_entry_size = 12;
// Location descriptor: data size, RVA.
constexpr std::size_t k_location_size = 8;
// Memory descriptor: start address, location.
constexpr std::size_t k_memory_descriptor_size = 16;

// Thread: id, suspend count, priority class, priority, TEB, stack (memory descriptor),
// context (location).
constexpr std::size_t k_thread_size = 48;

// Module: base, size, checksum, time stamp, name RVA, fixed file version info (13 words),
// CodeView record, misc record, two reserved words.
constexpr std::size_t k_module_size = 108;
constexpr std::size_t k_module_cv_record_offset = 76;
// CodeView record of an ELF module: this signature ("BpEL") followed by the build id.
constexpr std::uint32_t k_cv_elf_build_id_signature = 0x4270454c;

// Exception stream: thread id, alignment, exception record (152 bytes), context location.
constexpr std::size_t k_exception_stream_size = 168;

// System info: architecture, level, revision, processor count, product type, OS major,
// minor, build, platform id, CSD version RVA, suite mask, reserved, CPU information.
constexpr std::size_t k_system_info_size = 56;
constexpr std::uint16_t k_processor_architecture_amd64 = 9;
constexpr std::uint32_t k_platform_linux = 0x8201;

// Misc info (the first version): size, flags, process id, three times.
constexpr std::size_t k_misc_info_size = 24;
constexpr std::uint32_t k_misc_process_id = 0x1;

// x86-64 CONTEXT.
constexpr std::size_t k_context_amd64_size = 1232;
constexpr std::uint32_t k_context_amd64 = 0x00100000;
constexpr std::uint32_t k_context_control = k_context_amd64 | 0x1;
constexpr std::uint32_t k_context_integer = k_context_amd64 | 0x2;
constexpr std::uint32_t k_context_segments = k_context_amd64 | 0x4;
constexpr std::uint32_t k_context_floating_point = k_context_amd64 | 0x8;
namespace context_offset {
constexpr std::size_t context_flags = 48;
constexpr std::size_t mx_csr = 52;
constexpr std::size_t seg_cs = 56;  // then ds, es, fs, gs, ss, two bytes each
constexpr std::size_t seg_ds = 58;
constexpr std::size_t seg_es = 60;
constexpr std::size_t seg_fs = 62;
constexpr std::size_t seg_gs = 64;
constexpr std::size_t seg_ss = 66;
constexpr std::size_t eflags = 68;
constexpr std::size_t rax = 120;  // then rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15, eight bytes each
constexpr std::size_t rcx = 128;
constexpr std::size_t rdx = 136;
constexpr std::size_t rbx = 144;
constexpr std::size_t rsp = 152;
constexpr std::size_t rbp = 160;
constexpr std::size_t rsi = 168;
constexpr std::size_t rdi = 176;
constexpr std::size_t r8 = 184;
constexpr std::size_t rip = 248;
constexpr std::size_t float_save = 256;  // the 512-byte FXSAVE area
constexpr std::size_t float_save_size = 512;
}  // namespace context_offset

inline void put_u16(unsigned char* at, std::uint16_t value) { std::memcpy(at, &value, sizeof value); }
inline void put_u32(unsigned char* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
inline void put_u64(unsigned char* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// Location descriptor of `size` bytes at `rva`.
inline void put_location(unsigned char* at, std::uint32_t size, std::uint32_t rva) {
  put_u32(at, size);
  put_u32(at + 4, rva);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "minidumps are little-endian");

}  // namespace minidump
}  // namespace platform
