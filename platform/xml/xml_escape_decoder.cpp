#include "platform/xml/xml_escape_decoder.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

struct named_entity {
    const char* name;  // between '&' and ';', with the ';'
    std::size_t length;
    char value;
};

const named_entity k_named_entities[] = {
    {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"quot;", 5, '"'}, {"apos;", 5, '\''},
};

// The longest part of a refused reference quoted in the error.
const std::size_t k_quoted_max = 40;

bool digit_value(char c, unsigned base, unsigned& value)
{
    if (c >= '0' && c <= '9')
        value = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
        value = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
        value = static_cast<unsigned>(c - 'A' + 10);
    else
        return false;
    return true;
}

// XML 1.0 Char: NUL, most controls, surrogates, U+FFFE/U+FFFF and anything
// above U+10FFFF may not appear, not even by reference.
bool is_xml_char(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

bool xml_escape_decoder::decode(const char* raw, std::string& out)
{
    out.clear();
    // '&' is never a GBK trail byte, so a byte-wise search is safe.
    const char* pos = raw;
    for (const char* amp; (amp = std::strchr(pos, '&')) != nullptr;) {
        out.append(pos, amp);
        pos = amp;
        if (amp[1] == '#') {
            if (!decode_reference(pos, out))
                return false;
            continue;
        }
        const named_entity* found = nullptr;
        for (const named_entity& e : k_named_entities) {
            if (std::strncmp(amp + 1, e.name, e.length) == 0) {
                found = &e;
                break;
            }
        }
        if (found) {
            out += found->value;
            pos = amp + 1 + found->length;
        } else {
            out += '&';
            ++pos;
        }
    }
    out.append(pos);
    return true;
}

// pos is at the '&' of "&#"; on success it moves past the ';'.
bool xml_escape_decoder::decode_reference(const char*& pos, std::string& out)
{
    const char* begin = pos;
    const char* p = pos + 2;
    unsigned base = 10;
    if (*p == 'x') {
        base = 16;
        ++p;
    }
    const char* digits = p;
    char32_t value = 0;
    bool too_big = false;
    for (unsigned d; digit_value(*p, base, d); ++p) {
        // Leading zeros are allowed, so count on past the limit without
        // letting the value wrap.
        if (!too_big) {
            value = value * base + d;
            too_big = value > 0x10FFFF;
        }
    }
    if (p == digits || *p != ';')
        return refuse(begin, p, "malformed character reference");
    ++p;
    if (too_big || !is_xml_char(value))
        return refuse(begin, p, "character reference to no XML character");
    if (!m_gbk.append(value, out))
        return refuse(begin, p, "character reference to a character GBK does not have");
    pos = p;
    return true;
}

bool xml_escape_decoder::refuse(const char* begin, const char* end, const char* why)
{
    const std::size_t length = static_cast<std::size_t>(end - begin);
    m_error = std::string(why) + " '" + std::string(begin, std::min(length, k_quoted_max)) +
              (length > k_quoted_max ? "...'" : "'");
    return false;
}

}  // namespace platform
