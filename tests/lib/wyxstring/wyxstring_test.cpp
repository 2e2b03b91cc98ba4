#include "wyxstring/wyxstring.h"
#include "wyxstring/gbk_chars.h"

#include "lib/log/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxcppbase::wyxstring;
using texts = std::vector<std::string>;

const char k_failed[] = "wyxcppbase::wyxstring::format failed";

TEST(wyxstring_format, texts_up_to_1023_characters_succeed_longer_ones_fail)
{
    struct length_case {
        std::size_t length;
        bool fits;
    };
    const length_case cases[] = {
        // Inside the first 256-byte buffer.
        {1, true}, {255, true},
        // After growing to 512 and 1024 bytes.
        {256, true}, {511, true}, {512, true}, {1023, true},
        // Would need the 2048-byte buffer or more: refused.
        {1024, false}, {2047, false}, {2048, false}, {5000, false},
    };
    for (const length_case& c : cases) {
        log_capture log;
        const std::string text(c.length, 'x');
        std::string out = "previous";
        wyxstring::format(out, "%s", text.c_str());
        if (c.fits) {
            EXPECT_EQ(out, text) << c.length;
            EXPECT_TRUE(log.lines().empty()) << c.length;
        } else {
            EXPECT_EQ(out, "") << c.length;
            // The failure line is flushed by format itself.
            EXPECT_EQ(log.messages(false), texts({k_failed})) << c.length;
        }
    }
}

TEST(wyxstring_format, boundary_is_the_formatted_length_not_the_format_length)
{
    log_capture log;
    std::string out;
    wyxstring::format(out, "%0*d", 1023, 7);
    EXPECT_EQ(out.size(), 1023u);
    EXPECT_EQ(out.back(), '7');
    wyxstring::format(out, "%0*d", 1024, 7);
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.messages(false), texts({k_failed}));
}

TEST(wyxstring_format, null_format_fails_with_its_reason_and_flushes)
{
    log_capture log;
    const char* no_format = nullptr;
    std::string out = "previous";
    wyxstring::format(out, no_format);
    EXPECT_EQ(out, "");
    const std::vector<std::string> lines = log.lines(false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(varnex_test::message_of(lines[0]), "invalid parameter[format is NULL]");
    EXPECT_EQ(varnex_test::message_of(lines[1]), k_failed);
    EXPECT_EQ(varnex_test::function_of(lines[0]), "wyxcppbase::wyxstring::format");
}

TEST(wyxstring_format, empty_format_gives_empty_text_without_failure)
{
    log_capture log;
    const char* empty = "";
    std::string out = "previous";
    wyxstring::format(out, empty);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(log.lines().empty());
}

TEST(wyxstring_format, gbk_text_and_numbers_pass_unchanged)
{
    std::string out;
    wyxstring::format(out, "发现新版本 v%s，%u.%u", "1.0.2023.813", 65535u, 0u);
    EXPECT_EQ(out, std::string("发现新版本 v1.0.2023.813，65535.0"));
}

struct extract_case {
    const char* comment;
    std::string pattern;
    std::string text;
    texts pieces;
};

TEST(wyxstring_extract, keeps_the_non_empty_pieces_between_matches)
{
    const extract_case cases[] = {
        {"version text", ",", "1.0.2023.813,http://example.org/download/",
         {"1.0.2023.813", "http://example.org/download/"}},
        {"commas at both ends and doubled", ",", ",first,,second,", {"first", "second"}},
        {"only separators", ",", ",,,", {}},
        {"empty text", ",", "", {}},
        {"no match", ",", "whole", {"whole"}},
        {"white space stays", ",", " a ,b\n", {" a ", "b\n"}},
        {"path with leading slash", "/", "/varnex.software/item", {"varnex.software", "item"}},
        {"path with trailing slash", "/", "varnex.software/item/", {"varnex.software", "item"}},
        {"relative path", "/", "varnex.software/item", {"varnex.software", "item"}},
        {"doubled slashes", "/", "//a//b//", {"a", "b"}},
        {"root only", "/", "/", {}},
        {"GBK names", "/", "/软件/目录", {"软件", "目录"}},
        {"multi-character pattern", "\\s*;\\s*", "a ; b;c", {"a", "b", "c"}},
    };
    for (const extract_case& c : cases) {
        texts out = {"old"};
        EXPECT_EQ(wyxstring::extract(c.text, c.pattern, out), 0) << c.comment;
        EXPECT_EQ(out, c.pieces) << c.comment;
    }
}

TEST(wyxstring_extract, invalid_pattern_fails_and_leaves_out_unchanged)
{
    for (const char* pattern : {"(", "[a", "*", "a{2,1}"}) {
        log_capture log;
        texts out = {"kept", "as is"};
        EXPECT_EQ(wyxstring::extract("a,b", pattern, out), -1) << pattern;
        EXPECT_EQ(out, texts({"kept", "as is"})) << pattern;
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << pattern;
        EXPECT_EQ(varnex_test::message_of(lines[0]), "exception");
        EXPECT_EQ(varnex_test::function_of(lines[0]), "wyxcppbase::wyxstring::extract");
    }
}

// Where one character ends: a lead byte takes only a real trail byte.
TEST(gbk_chars, character_sizes)
{
    struct size_case {
        std::string text;
        std::size_t at;
        std::size_t size;
    };
    const size_case cases[] = {
        {"a", 0, 1},
        {"\xB1\x5C", 0, 2},   // trail byte "\\"
        {"\xB1\x40", 0, 2},   // lowest trail byte
        {"\xB1\xFE", 0, 2},   // highest trail byte
        {"\x81\x81", 0, 2},   // a lead byte can be a trail byte
        {"\xFE\xFE", 0, 2},
        {"\xB1\x3F", 0, 1},   // "?" is no trail byte
        {"\xB1\x7F", 0, 1},   // nor DEL
        {"\xB1\xFF", 0, 1},
        {"\xB1\n", 0, 1},
        {"\xB1", 0, 1},        // a lone lead byte at the end
        {"\x80\x41", 0, 1},   // 0x80 and 0xFF lead nothing
        {"\xFF\x41", 0, 1},
        {"x\xB1\x5C", 1, 2},
        {"x\xB1\x5C", 2, 1},  // from a trail byte on, that byte alone
    };
    for (const size_case& c : cases)
        EXPECT_EQ(wyxcppbase::gbk_char_size(c.text, c.at), c.size) << c.text << " at " << c.at;
}

}  // namespace
