// Internal: turns the escapes of raw XML text (attribute values, character
// data) into the document's own GBK bytes.
#pragma once

#include "platform/gbk/gbk_encoder.h"

#include <string>

namespace platform {

// The five named entities give their ASCII character, a numeric character
// reference gives the GBK bytes of its character. Any other '&' stays as it
// is, as it always has. One thread per object.
class xml_escape_decoder {
public:
    // Writes the decoded raw into out; false, with error() naming the
    // reference, on a numeric reference that is malformed, names no XML
    // character, or names one GBK lacks.
    bool decode(const char* raw, std::string& out);

    const std::string& error() const { return m_error; }

private:
    bool decode_reference(const char*& pos, std::string& out);
    bool refuse(const char* begin, const char* end, const char* why);

    gbk_encoder m_gbk;
    std::string m_error;
};

}  // namespace platform
