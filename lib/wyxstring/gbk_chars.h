// Public: walking narrow GBK text by characters, so that the trail byte of a
// double-byte character is never taken for the ASCII character it equals
// ("\", "|", "?" and others lie in the trail byte range).
#pragma once

#include <cstddef>
#include <string>

namespace wyxcppbase {

// Bytes of the character that starts at text[at] (at < text.size()): 2 for
// a lead byte 0x81-0xFE followed by a trail byte 0x40-0xFE other than 0x7F,
// else 1 (a lone lead byte counts as a character of its own).
std::size_t gbk_char_size(const std::string& text, std::size_t at);

}  // namespace wyxcppbase
