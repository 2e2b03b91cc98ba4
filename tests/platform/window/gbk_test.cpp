#include "platform/window/gbk.h"

#include <gtest/gtest.h>

#include <string>

namespace pw = platform::window;

namespace {

// Text read back from the toolkit: each character GBK lacks becomes one '?'.
TEST(Gbk, ToolkitTextComesBackAsGbkBytes) {
    struct row {
        const char* what;
        const char* utf8;
        std::string gbk;
    } rows[] = {
        {"ascii", u8"abc 123", "abc 123"},
        {"chinese", u8"开源软件", "开源软件"},  // the literal is GBK bytes
        {"nul inside", u8"a", "a"},
        {"euro sign, which GBK has", u8"€", "\x80"},
        {"emoji, outside GBK", u8"a\U0001F600b", "a?b"},
        {"invisible tag character", u8"a\U000E0041b", "a?b"},
        {"private use above GBK's", u8"\U000F0000", "?"},
        {"mixed", u8"开\U0001F600源", "开?源"},
    };
    for (const row& r : rows) EXPECT_EQ(pw::to_gbk(wxString::FromUTF8(r.utf8)), r.gbk) << r.what;
    EXPECT_EQ(pw::to_gbk(wxString("a\0b", 3)), std::string("a\0b", 3));
}

// Bytes from outside (a server, a template) shown by the toolkit: a byte that
// is no GBK character becomes U+FFFD and the rest keeps its glyphs.
TEST(Gbk, GbkBytesShowTheirGlyphs) {
    struct row {
        const char* what;
        std::string gbk;
        const char* utf8;
    } rows[] = {
        {"ascii", "abc", u8"abc"},
        {"chinese", "开源", u8"开源"},
        {"a trail byte 0x5C inside a character", "\x81\x5C", u8"乗"},
        {"lead byte cut off at the end", "ab\x81", u8"ab\uFFFD"},
        {"lead byte before a digit, no trail byte", "\x81" "0", u8"\uFFFD0"},
        {"0xFF, no lead byte", "a\xFF" "b", u8"a\uFFFDb"},
        {"empty", "", u8""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(pw::from_gbk(r.gbk), wxString::FromUTF8(r.utf8)) << r.what;
        EXPECT_EQ(pw::gbk_to_utf8(r.gbk), std::string(r.utf8)) << r.what;
    }
}

}  // namespace
