#include "platform/window/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace window {

namespace {

// iconv from one encoding to another; each undecodable input byte is replaced
// by the replacement bytes and skipped.
std::string convert(const char* to, const char* from, const std::string& in,
                    const std::string& replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    out.reserve(in.size() * 2);
    char buffer[1024];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buffer, dst - buffer);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a truncated sequence at the end): skip one unit.
        size_t unit = std::string(from) == "UTF-32LE" ? 4 : 1;
        if (unit > src_left) unit = src_left;
        src += unit;
        src_left -= unit;
        out += replacement;
    }
    iconv_close(cd);
    return out;
}

}  // namespace

wxString from_gbk(const std::string& gbk) {
    bool ascii = true;
    for (unsigned char c : gbk)
        if (c >= 0x80) { ascii = false; break; }
    if (ascii) return wxString::FromAscii(gbk.c_str(), gbk.size());
    std::string utf8 = convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD");
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::string to_gbk(const wxString& text) {
    wxScopedCharBuffer utf32 = text.utf8_str();
    std::string utf8(utf32.data(), utf32.length());
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c >= 0x80) { ascii = false; break; }
    if (ascii) return utf8;
    // Through UTF-32 so that a character GBK lacks is skipped as one unit.
    std::string wide = convert("UTF-32LE", "UTF-8", utf8, "");
    std::string out;
    iconv_t cd = iconv_open("GBK", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
        char* src = &wide[i];
        size_t src_left = 4;
        char buffer[8];
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
            out += '?';
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(buffer, dst - buffer);
        }
    }
    iconv_close(cd);
    return out;
}

std::string gbk_to_utf8(const std::string& gbk) {
    return convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD");
}

}  // namespace window
}  // namespace platform
