/*
 * Converts between GBK byte strings and the toolkit's Unicode strings. Pure-ASCII input is copied
 * directly, other input goes through iconv into UTF-8, and the reverse direction encodes one code
 * point at a time with gbk_encoder.
 */
#include "platform/window/gbk.h"

#include "platform/gbk/gbk_encoder.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace window {

namespace {

bool is_ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

wxString from_gbk(const std::string& gbk) {
    // ASCII bytes mean the same in GBK and UTF-8, so plain text needs no iconv descriptor.
    if (is_ascii(gbk)) return wxString::FromAscii(gbk.c_str(), gbk.size());
    std::string utf8 = gbk_to_utf8(gbk);
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

std::string to_gbk(const wxString& text) {
    std::string out;
    out.reserve(text.length());
    gbk_encoder encoder;
    for (wxUniChar c : text)
        if (!encoder.append(static_cast<char32_t>(c.GetValue()), out)) out += '?';
    return out;
}

std::string gbk_to_utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // Without a descriptor the whole result is empty, not partly converted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
    std::string out;
    // Only an estimate: a two-byte GBK character becomes three UTF-8 bytes.
    out.reserve(gbk.size() * 2);
    char buffer[1024];
    char* src = const_cast<char*>(gbk.data());
    size_t src_left = gbk.size();
    while (src_left > 0) {
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        // Appended before rc is checked, because iconv leaves partial output even when it stops
        // with an error.
        out.append(buffer, dst - buffer);
        // E2BIG only means the 1024-byte buffer filled; the loop empties it and resumes where src
        // stopped.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ, or EINVAL for a lead byte cut off at the end: that byte
        // becomes U+FFFD and the rest goes on.
        ++src;
        --src_left;
        out += "\xEF\xBF\xBD";
    }
    iconv_close(cd);
    return out;
}

}  // namespace window
}  // namespace platform
