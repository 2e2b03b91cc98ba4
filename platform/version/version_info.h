// Public: reading the version record of a binary file, in three steps that
// fail separately (size, read, record), each setting the thread's last
// error (platform/os/last_error.h) when it fails.
#pragma once

#include "platform/version/version_record.h"

#include <cstddef>
#include <string>

namespace platform {

// Size in bytes of the version section of the ELF file at path; 0 when the
// file cannot be read (errno), is not an ELF file or is cut short (ENOEXEC),
// or has no version section (ENODATA).
std::size_t version_info_size(const std::string& path);

// Copies the version section into buffer, which holds size bytes; false
// when it cannot be read again or no longer fits.
bool version_info_read(const std::string& path, void* buffer, std::size_t size);

// The record at the start of a section read by version_info_read; false
// (EINVAL) when it is too short or its signature is wrong. The signature
// tells the record's byte order; out is in host byte order.
bool version_info_query(const void* buffer, std::size_t size, version_record& out);

}  // namespace platform
