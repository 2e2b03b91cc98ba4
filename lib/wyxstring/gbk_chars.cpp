/*
 * Returns 2 only when a valid lead byte has a valid trail byte after it: for "\x81\x5C", 2, so the
 * 0x5C is not read alone.
 */
#include "wyxstring/gbk_chars.h"

namespace wyxcppbase {

std::size_t gbk_char_size(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x81 || lead > 0xFE || at + 1 >= text.size())
        return 1;
    const unsigned char trail = static_cast<unsigned char>(text[at + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

}  // namespace wyxcppbase
