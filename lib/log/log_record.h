// Public: the scrambled log file's record format, shared by the logger that
// writes it and the tools that read it.
//
// A record is a 32-bit little-endian length n followed by n bytes of the line,
// byte i XORed with byte (i mod 15) of the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wyxcppbase {

// Lines of this many bytes or more are never written as records.
inline constexpr std::size_t k_log_record_max_line = 2048;

// XORs size bytes of in with the key into out (in may equal out); applying it
// twice gives the bytes back.
void apply_log_key(const unsigned char* in, std::size_t size, unsigned char* out);

// Appends the record of line to out.
void append_log_record(const std::string& line, std::string& out);

struct log_records {
    std::vector<std::string> lines;
    bool damaged = false;          // a record runs past the end, or is too long
    std::size_t damaged_offset = 0;  // where that record's length field starts
};

// Decodes every record of a scrambled log file's contents, stopping at the
// first damaged one.
log_records decode_log_records(const std::string& contents);

// True when contents look like a scrambled log rather than a text log: a text
// log holds no NUL bytes, while a record's length (below 2048) always has two.
bool is_scrambled_log(const std::string& contents);

}  // namespace wyxcppbase
