#include "platform/xml/xml_markup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::xml_markup;

TEST(xml_markup, gbk_names_and_values_keep_their_bytes)
{
    // Element and attribute names in GBK, values with trail bytes 0x5C and
    // 0x7C, and bytes that are not valid UTF-8.
    const std::string doc = "<目录 名称=\"禱\\眧\"><项 值=\"\xFE\xFE\x81\x40\"/></目录>";
    xml_markup xml;
    ASSERT_TRUE(xml.set_doc(doc)) << xml.get_error();
    ASSERT_TRUE(xml.find_elem("目录"));
    EXPECT_EQ(std::string(xml.get_attrib("名称")), std::string("禱\\眧"));
    ASSERT_TRUE(xml.into_elem());
    ASSERT_TRUE(xml.find_elem("项"));
    EXPECT_EQ(std::string(xml.get_attrib("值")), "\xFE\xFE\x81\x40");
}

TEST(xml_markup, positions_follow_parent_main_and_reset)
{
    xml_markup xml;
    ASSERT_TRUE(xml.set_doc("<r><a n=\"1\"/><b/><a n=\"2\"><c/></a></r>"));
    // Nothing selected yet: no attribute, nothing to enter.
    EXPECT_STREQ(xml.get_attrib("n"), "");
    EXPECT_FALSE(xml.into_elem());
    EXPECT_FALSE(xml.get_error().empty());

    ASSERT_TRUE(xml.find_elem("r"));
    ASSERT_TRUE(xml.into_elem());
    ASSERT_TRUE(xml.find_elem("a"));
    EXPECT_STREQ(xml.get_attrib("n"), "1");
    ASSERT_TRUE(xml.find_elem("a"));  // skips <b/>
    EXPECT_STREQ(xml.get_attrib("n"), "2");
    EXPECT_FALSE(xml.find_elem("a"));
    EXPECT_NE(xml.get_error().find("'a'"), std::string::npos);
    // A failed search keeps the main element.
    EXPECT_STREQ(xml.get_attrib("n"), "2");

    xml.reset_main_pos();
    ASSERT_TRUE(xml.find_elem("a"));
    EXPECT_STREQ(xml.get_attrib("n"), "1");
    EXPECT_STREQ(xml.get_attrib("absent"), "");

    xml.reset_pos();
    EXPECT_FALSE(xml.find_elem("a"));
    EXPECT_TRUE(xml.find_elem("r"));
}

TEST(xml_markup, documents_need_exactly_one_root_and_no_outside_text)
{
    struct doc_case {
        std::string doc;
        bool good;
    };
    const doc_case cases[] = {
        {"<r/>", true},
        {"<?xml version=\"1.0\" encoding=\"gbk\"?>\n<r/>\n", true},
        {"<!-- before --><r/><!-- after -->", true},
        {"<r>&lt;&amp;&#65;</r>", true},
        {"", false},
        {"<!-- only a comment -->", false},
        {"<r/><s/>", false},
        {"x<r/>", false},
        {"<r/>x", false},
        {"<r><![CDATA[a]]></r><![CDATA[b]]>", false},
        {"<r>", false},
        {"<r></s>", false},
        {"<r a=\"1/>", false},
        {"<r a=1/>", false},
    };
    for (const doc_case& c : cases) {
        xml_markup xml;
        EXPECT_EQ(xml.set_doc(c.doc), c.good) << c.doc;
        EXPECT_FALSE(xml.get_error().empty()) << c.doc;
        // A refused document leaves nothing to find.
        if (!c.good) {
            EXPECT_FALSE(xml.find_elem("r")) << c.doc;
        }
    }
}

TEST(xml_markup, escapes_come_out_as_gbk_bytes)
{
    struct value_case {
        std::string raw;       // attribute value as written in the document
        std::string expected;  // GBK bytes, as the literals here are
    };
    const value_case cases[] = {
        {"&#x4E2D;", "中"},
        {"&#20013;", "中"},
        {"&#x4e2d;&#x6587;", "中文"},
        {"前&#x6587;后", "前文后"},
        // Trail bytes 0x5C and 0x7C, from a reference and beside one.
        {"&#x4E57;&#x5104;", "乗億"},
        {"乗&amp;億&#65;", "乗&億A"},
        {"&#xB7;&#x2014;", "·—"},
        // Repeats, one-byte GBK, and characters sharing their low bits.
        {"&#x20AC;&#x4E2D;&#x20AC;&#x4E2D;", "\x80中\x80中"},
        {"&#x4E2D;&#x4F2D;&#x4E2D;&#x4F2D;", "中\x81\xC1中\x81\xC1"},
        {"&#65;&#x42;&#0000067;", "ABC"},
        // References are not whitespace-normalised, literal line breaks are.
        {"&#9;&#10;&#13;|\t\n|", "\t\n\r|  |"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        // Decoded once: an escaped reference stays a reference.
        {"&amp;#x4E2D;", "&#x4E2D;"},
        // Stray ampersands and unknown entities stay as they were.
        {"?a=1&b=2 & &nbsp; &", "?a=1&b=2 & &nbsp; &"},
        {"&#65;&lt;&gt;&quot;&apos; & &nbsp; &amp", "A<>\"' & &nbsp; &amp"},
        {"", ""},
    };
    for (const value_case& c : cases) {
        xml_markup xml;
        ASSERT_TRUE(xml.set_doc("<r a=\"" + c.raw + "\"/>")) << c.raw << ": " << xml.get_error();
        ASSERT_TRUE(xml.find_elem("r"));
        EXPECT_EQ(std::string(xml.get_attrib("a")), c.expected) << c.raw;
    }
    // A reference anywhere, even where nothing is decoded, still leaves
    // the named entities decoded.
    xml_markup xml;
    ASSERT_TRUE(xml.set_doc("<r a=\"&lt;&amp;\"><!-- &#xD800; --><![CDATA[&#]]></r>"))
        << xml.get_error();
    ASSERT_TRUE(xml.find_elem("r"));
    EXPECT_STREQ(xml.get_attrib("a"), "<&");
}

TEST(xml_markup, bad_character_references_are_refused)
{
    struct doc_case {
        std::string doc;
        std::string error_part;  // "" = accepted
    };
    const std::string no_gbk = "a character GBK does not have";
    const std::string no_char = "no XML character";
    const std::string malformed = "malformed character reference";
    const doc_case cases[] = {
        {"<r a=\"x&#x1F600;\"/>", no_gbk + " '&#x1F600;' in attribute 'a' of element 'r'"},
        {"<r a=\"&#xE000;\"/>", no_gbk},
        {"<r a=\"&#0;\"/>", no_char + " '&#0;'"},
        {"<r a=\"&#x0;\"/>", no_char},
        {"<r a=\"&#1;\"/>", no_char},
        {"<r a=\"&#xD800;\"/>", no_char},
        {"<r a=\"&#xDFFF;\"/>", no_char},
        {"<r a=\"&#xFFFE;\"/>", no_char},
        {"<r a=\"&#x110000;\"/>", no_char},
        {"<r a=\"&#4294967361;\"/>", no_char},  // 2^32 + 65: must not wrap to 'A'
        {"<r a=\"&#;\"/>", malformed + " '&#'"},
        {"<r a=\"&#x;\"/>", malformed},
        {"<r a=\"&#65\"/>", malformed + " '&#65'"},
        {"<r a=\"&#X41;\"/>", malformed},
        {"<r a=\"&#6a;\"/>", malformed},
        {"<r a=\"&#x4E2D 中\"/>", malformed},
        {"<r><s>&#xD800;</s></r>", no_char + " '&#xD800;' in the text of element 's'"},
        {"<r>中&#x1F600;</r>", no_gbk},
        {"<r>&#x4E2D;&lt;</r>", ""},
        // CDATA is not decoded.
        {"<r><![CDATA[&#xD800;&#]]></r>", ""},
    };
    for (const doc_case& c : cases) {
        xml_markup xml;
        const bool good = c.error_part.empty();
        EXPECT_EQ(xml.set_doc(c.doc), good) << c.doc;
        if (good)
            continue;
        EXPECT_NE(xml.get_error().find(c.error_part), std::string::npos)
            << c.doc << ": " << xml.get_error();
        EXPECT_FALSE(xml.find_elem("r")) << c.doc;
    }
}

TEST(xml_markup, of_a_repeated_attribute_the_first_counts)
{
    xml_markup xml;
    ASSERT_TRUE(xml.set_doc("<r a=\"1\" b=\"x\" a=\"&#x4E2D;\"/>")) << xml.get_error();
    ASSERT_TRUE(xml.find_elem("r"));
    EXPECT_STREQ(xml.get_attrib("a"), "1");
}

TEST(xml_markup, document_ends_at_its_first_nul_byte)
{
    // As with a C string: what follows a NUL is not part of the document.
    const std::string doc("<r a=\"x\"/>\0<s/>", 15);
    xml_markup xml;
    ASSERT_TRUE(xml.set_doc(doc));
    EXPECT_TRUE(xml.find_elem("r"));
    EXPECT_FALSE(xml.find_elem("s"));
}

}  // namespace
