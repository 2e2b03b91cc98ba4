/*
 * Tests that module_table, filled from a maps_reader for this process's id, lists file-backed
 * mappings with their name, address range and build id. The expected values are worked out
 * independently of the code under test: own_executable resolves /proc/self/exe, build_id_of parses
 * the note output of readelf, and hex renders the stored build-id bytes in the same lowercase form
 * so the two can be compared. The executable and the C library are picked out by which record's
 * range contains the address of a known function in each.
 */
#include "platform/crash/module_table.h"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/run_command.h"

namespace {

using platform::module_table;

// Each byte becomes two lowercase digits, high nibble first, so the byte 0xA7 becomes "a7".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string build_id_of(const std::string& file) {
  test_support::command_result notes = test_support::run_command({"readelf", "-n", file});
  std::size_t at = notes.out.find("Build ID: ");
  if (at == std::string::npos) return {};
  // 10 is the length of "Build ID: ", and the id runs from there to the end of that line. If no
  // newline follows, find gives npos and substr takes the rest of the text.
  at += 10;
  return notes.out.substr(at, notes.out.find('\n', at) - at);
}

std::string own_executable() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length. On failure it
  // returns -1 and the result is empty, which matches no module name.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// The modules of this very test program: its own file and the C library, each spanning
// the code that runs in it, with the build id the file carries.
TEST(module_table, finds_the_mapped_elf_files_of_this_process) {
  auto modules = std::make_unique<module_table>();
  platform::maps_reader reader;
  ASSERT_TRUE(reader.open());
  modules->collect(reader, ::getpid());

  std::string executable = own_executable();
  // This function's address must fall inside the executable's record, and getpid's address inside
  // the C library's record.
  auto code_in_executable = reinterpret_cast<std::uintptr_t>(&own_executable);
  auto code_in_libc = reinterpret_cast<std::uintptr_t>(&::getpid);
  bool found_executable = false, found_libc = false;
  for (std::size_t i = 0; i < modules->size(); ++i) {
    const platform::module_record& module = (*modules)[i];
    std::string name = modules->name_of(module);
    EXPECT_EQ(name.size(), module.name_length);
    EXPECT_EQ(name[0], '/') << "only files are modules";
    EXPECT_LT(module.base, module.end);
    if (name == executable) {
      found_executable = true;
      EXPECT_LE(module.base, code_in_executable);
      EXPECT_LT(code_in_executable, module.end);
      EXPECT_EQ(hex(module.build_id, module.build_id_length), build_id_of(executable));
    }
    // The C library's record is found by containment rather than by name, so the name check above
    // only confirms which file it is.
    if (module.base <= code_in_libc && code_in_libc < module.end) {
      found_libc = name.find("libc.so") != std::string::npos;
      EXPECT_EQ(hex(module.build_id, module.build_id_length), build_id_of(name)) << name;
    }
    // Compares each name with every earlier one, so any duplicate is reported once per later copy.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(name, modules->name_of((*modules)[j])) << "listed twice";
  }
  EXPECT_TRUE(found_executable) << executable;
  EXPECT_TRUE(found_libc);
}

}  // namespace
