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
