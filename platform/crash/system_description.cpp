/*
 * Fills a system_description from CPUID and uname in turn, then clamps the online processor count
 * into a byte; fields a source cannot supply keep their zero defaults.
 */
#include "platform/crash/system_description.h"

#include <cpuid.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

void read_cpu(system_description& system) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 0 unavailable means no CPUID at all, so every CPU field stays zero.
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return;
  system.vendor_id[0] = ebx;
  system.vendor_id[1] = edx;
  system.vendor_id[2] = ecx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    system.version_information = eax;
    system.feature_information = edx;
    unsigned family = (eax >> 8) & 0xf;
    unsigned model = (eax >> 4) & 0xf;
    if (family == 0xf) family += (eax >> 20) & 0xff;
    // Extended model applies to family 6 and 15 upward: eax 0x000906EA gives family 6, model 0x9E,
    // stepping 0xA, so revision 0x9E0A.
    if (family == 0x6 || family >= 0xf) model |= ((eax >> 16) & 0xf) << 4;
    system.processor_level = static_cast<std::uint16_t>(family);
    system.processor_revision = static_cast<std::uint16_t>(model << 8 | (eax & 0xf));
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) system.amd_extended_features = edx;
}

void read_kernel(system_description& system) {
  struct utsname names {};
  if (::uname(&names) != 0) {
    std::snprintf(system.version_text, sizeof system.version_text, "Linux");
    return;
  }
  char* rest = names.release;
  // strtoul leaves rest at the first non-digit, so text after the third number is ignored and a
  // missing part stays 0.
  system.major_version = static_cast<std::uint32_t>(std::strtoul(rest, &rest, 10));
  if (*rest == '.') system.minor_version = static_cast<std::uint32_t>(std::strtoul(rest + 1, &rest, 10));
  if (*rest == '.') system.build_number = static_cast<std::uint32_t>(std::strtoul(rest + 1, &rest, 10));
  std::snprintf(system.version_text, sizeof system.version_text, "%s %s %s %s", names.sysname, names.release,
                names.version, names.machine);
}

}  // namespace

system_description describe_system() {
  system_description system;
  read_cpu(system);
  read_kernel(system);
  long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  // Clamped to 1..255; a failed sysconf returns -1, which becomes 1.
  system.processor_count = static_cast<std::uint8_t>(processors < 1 ? 1 : processors > 255 ? 255 : processors);
  return system;
}

}  // namespace platform
