// Internal (platform layer): writes one Unicode character as the bytes GBK
// gives it, for the XML parser's character references and the window layer's
// text read back from the toolkit.
#pragma once

#include <iconv.h>

#include <array>
#include <string>

namespace platform {

// Opens its converter on the first character above ASCII and keeps it for
// its lifetime. One thread per object.
class gbk_encoder {
public:
    gbk_encoder() = default;
    gbk_encoder(const gbk_encoder&) = delete;
    gbk_encoder& operator=(const gbk_encoder&) = delete;
    ~gbk_encoder();

    // Appends the GBK bytes of code_point to out; false (out unchanged) when
    // GBK has no such character or the converter cannot be opened.
    bool append(char32_t code_point, std::string& out);

private:
    // Recent characters by their low bits: text written as references
    // repeats its characters, and iconv is slow for one at a time.
    struct cached {
        char32_t code_point = 0;  // 0 = empty; never cached, it is ASCII
        char bytes[2] = {};
    };

    iconv_t m_converter = reinterpret_cast<iconv_t>(-1);
    std::array<cached, 256> m_cache;
};

}  // namespace platform
