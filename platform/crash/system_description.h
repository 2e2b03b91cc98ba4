// Internal to platform_crash: what the dump says of the machine, gathered at start-up so
// the crash handler only copies it.
#pragma once

#include <cstdint>

namespace platform {

struct system_description {
  std::uint16_t processor_level = 0;     // CPU family
  std::uint16_t processor_revision = 0;  // model << 8 | stepping
  std::uint8_t processor_count = 0;
  std::uint32_t major_version = 0;  // of the kernel release, "6.1.0-13-amd64" -> 6, 1, 0
  std::uint32_t minor_version = 0;
  std::uint32_t build_number = 0;
  std::uint32_t vendor_id[3] = {};  // CPUID leaf 0: ebx, edx, ecx
  std::uint32_t version_information = 0;  // CPUID leaf 1: eax
  std::uint32_t feature_information = 0;  // CPUID leaf 1: edx
  std::uint32_t amd_extended_features = 0;  // CPUID leaf 0x80000001: edx
  char version_text[512] = {};  // "Linux <release> <version> <machine>"
};

// Not async-signal-safe: uses uname and sysconf.
system_description describe_system();

}  // namespace platform
