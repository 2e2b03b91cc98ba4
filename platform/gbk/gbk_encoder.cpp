/*
 * Encodes one code point as GBK: ASCII passes through, others hit a 256-slot direct-mapped cache
 * or else go through an iconv descriptor opened on first need and kept until destruction.
 */
#include "platform/gbk/gbk_encoder.h"

namespace platform {

namespace {

const iconv_t k_no_converter = reinterpret_cast<iconv_t>(-1);

}  // namespace

gbk_encoder::~gbk_encoder()
{
    if (m_converter != k_no_converter)
        iconv_close(m_converter);
}

bool gbk_encoder::append(char32_t code_point, std::string& out)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
        return true;
    }
    // Slot is code_point mod 256, so U+4E2D and U+4F2D share slot 0x2D and evict each other.
    cached& slot = m_cache[code_point % m_cache.size()];
    if (slot.code_point == code_point) {
        out.append(slot.bytes, slot.bytes[1] ? 2 : 1);
        return true;
    }
    if (m_converter == k_no_converter) {
        m_converter = iconv_open("GBK", "UTF-32BE");
        if (m_converter == k_no_converter)
            return false;
    }
    char in[4] = {static_cast<char>(code_point >> 24), static_cast<char>(code_point >> 16),
                  static_cast<char>(code_point >> 8), static_cast<char>(code_point)};
    char bytes[8];
    char* src = in;
    char* dst = bytes;
    size_t src_left = sizeof in;
    size_t dst_left = sizeof bytes;
    const bool converted =
        iconv(m_converter, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
        src_left == 0;
    // A character above ASCII must not start with an ASCII byte, which
    // would read as markup or as another character.
    if (!converted || dst == bytes || static_cast<unsigned char>(bytes[0]) < 0x80) {
        // Resets the converter's shift state so a failed character leaves nothing pending for the
        // next call.
        iconv(m_converter, nullptr, nullptr, nullptr, nullptr);
        return false;
    }
    out.append(bytes, dst);
    const std::size_t length = static_cast<std::size_t>(dst - bytes);
    // Only one- or two-byte results with a nonzero last byte fit the slot, whose zero second byte
    // marks a one-byte entry.
    if (length <= 2 && bytes[length - 1] != '\0') {
        slot.code_point = code_point;
        slot.bytes[0] = bytes[0];
        slot.bytes[1] = length == 2 ? bytes[1] : '\0';
    }
    return true;
}

}  // namespace platform
