// Public: the fixed version record that stamped binaries carry in an ELF
// section of their own (Linux binaries have no version resource).
#pragma once

#include <cstdint>

namespace platform {

// Written by varnex_stamp_version (cmake/version_stamp.cmake) in the byte
// order of the target; each word holds two 16-bit parts, high part first
// ("a.b.c.d" gives ms = a << 16 | b, ls = c << 16 | d).
struct version_record {
    std::uint32_t signature;
    std::uint32_t file_version_ms;
    std::uint32_t file_version_ls;
    std::uint32_t product_version_ms;
    std::uint32_t product_version_ls;
};

constexpr std::uint32_t k_version_signature = 0xFEEF04BDu;

}  // namespace platform

// Name of the ELF section that holds the record.
#define VARNEX_VERSION_SECTION ".varnex_version"
