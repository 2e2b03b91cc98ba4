#include "wyxxmlobj/wyxxmlobj.h"

#include "lib/log/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxcppbase::wyxxmlobj;
using texts = std::vector<std::string>;

// A catalogue-shaped GBK document: "禱" ends in the byte 0x5C and "眧" in
// 0x7C, which a byte-wise parser would take for "\" and "|".
const std::string k_catalogue =
    "<?xml version=\"1.0\" encoding=\"gbk\"?>\n"
    "<varnex.software updatetime=\"2023-08-13\">\n"
    "  <basic name=\"目录\"/>\n"
    "  <item name=\"软件甲\" website=\"http://a.example/\" updatetime=\"2023-08-01\" note=\"禱告\\眧\"/>\n"
    "  <other name=\"跳过\"/>\n"
    "  <item name=\"表格\" website=\"\" note=\"a &amp; b\"/>\n"
    "  <group>\n"
    "    <subitem name=\"子项\" version=\"1.0\"/>\n"
    "  </group>\n"
    "  <item name=\"第三\"/>\n"
    "</varnex.software>\n";

std::string name_of(wyxxmlobj& xml)
{
    std::string name;
    EXPECT_EQ(xml.attr.get_value("name", name, true), 0);
    return name;
}

TEST(wyxxmlobj_walk, children_by_name_in_document_order_and_restart)
{
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    ASSERT_EQ(xml.move("varnex.software"), 0);

    texts names;
    for (bool found = xml.node.find_first("item"); found; found = xml.node.find_next("item"))
        names.push_back(name_of(xml));
    EXPECT_EQ(names, texts({"软件甲", "表格", "第三"}));

    // find_first after find_next restarts at the first match.
    ASSERT_TRUE(xml.node.find_first("item"));
    ASSERT_TRUE(xml.node.find_next("item"));
    ASSERT_TRUE(xml.node.find_first("item"));
    EXPECT_EQ(name_of(xml), "软件甲");
    EXPECT_FALSE(xml.node.find_first("missing"));
}

TEST(wyxxmlobj_walk, gbk_values_pass_byte_for_byte)
{
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    ASSERT_EQ(xml.move("varnex.software"), 0);
    ASSERT_TRUE(xml.node.find_first("item"));
    std::string note;
    ASSERT_EQ(xml.attr.get_value("note", note, true), 0);
    EXPECT_EQ(note, std::string("禱告\\眧"));
    ASSERT_EQ(note.size(), 7u);
    EXPECT_EQ(note[1], '\\');
    EXPECT_EQ(note[6], '|');
    ASSERT_TRUE(xml.node.find_next("item"));
    ASSERT_EQ(xml.attr.get_value("note", note, true), 0);
    EXPECT_EQ(note, "a & b");
}

TEST(wyxxmlobj_move, absolute_paths_restart_relative_paths_continue)
{
    log_capture log;
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);

    ASSERT_EQ(xml.move("/varnex.software/group"), 0);
    ASSERT_TRUE(xml.node.find_first("subitem"));
    EXPECT_EQ(name_of(xml), "子项");
    EXPECT_FALSE(xml.node.find_first("item"));

    // Relative: from the group, one level down.
    ASSERT_EQ(xml.move("subitem"), 0);
    EXPECT_FALSE(xml.node.find_first("subitem"));
    // Relative from inside subitem: there is no group below it.
    EXPECT_EQ(xml.move("group"), -1);

    // Absolute: from the document level, wherever we are.
    ASSERT_EQ(xml.move("/varnex.software/"), 0);
    ASSERT_TRUE(xml.node.find_first("item"));
    EXPECT_EQ(name_of(xml), "软件甲");
    // Leading, trailing and doubled slashes add nothing.
    ASSERT_EQ(xml.move("//varnex.software//group/"), 0);
    EXPECT_TRUE(xml.node.find_first("subitem"));

    EXPECT_EQ(log.messages(), texts({"FindElem 'group' failed <no element 'group' after the current position>"}));
}

TEST(wyxxmlobj_move, root_or_empty_path_enters_nothing)
{
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    ASSERT_EQ(xml.move("/varnex.software"), 0);
    // "/" goes back to the document level, where the root is the child.
    ASSERT_EQ(xml.move("/"), 0);
    EXPECT_FALSE(xml.node.find_first("item"));
    EXPECT_TRUE(xml.node.find_first("varnex.software"));
    // "" stays at the current parent with nothing selected.
    ASSERT_EQ(xml.move("varnex.software"), 0);
    ASSERT_TRUE(xml.node.find_first("other"));
    ASSERT_EQ(xml.move(""), 0);
    std::string value = "unchanged";
    EXPECT_EQ(xml.attr.get_value("name", value, false), 0);
    EXPECT_EQ(value, "");
    EXPECT_TRUE(xml.node.find_next("basic"));
}

TEST(wyxxmlobj_move, failure_names_the_element_and_keeps_the_last_good_position)
{
    log_capture log;
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    // Not the root's name.
    EXPECT_EQ(xml.move("item"), -1);
    EXPECT_EQ(xml.move("/varnex.software/nothere/deeper"), -1);
    // The root was entered before the failure: its children are reachable.
    ASSERT_TRUE(xml.node.find_first("item"));
    EXPECT_EQ(name_of(xml), "软件甲");
    EXPECT_EQ(log.messages(), texts({"FindElem 'item' failed <no element 'item' after the current position>",
                                     "FindElem 'nothere' failed <no element 'nothere' after the current position>"}));
}

TEST(wyxxmlobj_attr, required_values_must_be_present_and_non_empty)
{
    log_capture log;
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    ASSERT_EQ(xml.move("varnex.software"), 0);
    ASSERT_TRUE(xml.node.find_first("item"));
    ASSERT_TRUE(xml.node.find_next("item"));  // website="" and no updatetime

    struct attr_case {
        const char* name;
        bool required;
        int result;
        std::string out;
    };
    const attr_case cases[] = {
        {"name", true, 0, "表格"},
        {"website", true, -1, "unchanged"},
        {"updatetime", true, -1, "unchanged"},
        {"website", false, 0, ""},
        {"updatetime", false, 0, ""},
    };
    for (const attr_case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(xml.attr.get_value(c.name, out, c.required), c.result) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(varnex_test::message_of(lines[0]), "empty value for attribute 'website'");
    EXPECT_EQ(varnex_test::message_of(lines[1]), "empty value for attribute 'updatetime'");
    EXPECT_EQ(varnex_test::function_of(lines[0]), "wyxcppbase::wyxxmlobj::_attr::get_value");
}

TEST(wyxxmlobj_setdoc, malformed_documents_fail_with_the_document_in_the_line)
{
    const std::string cases[] = {
        "",
        "  \t ",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a x=\"1></a>",
        "<a/><b/>",
        "text<a/>",
        "<a/>text",
        "<目录><项></目录>",
        "<?xml version=\"1.0\"?>",
    };
    for (const std::string& doc : cases) {
        log_capture log;
        wyxxmlobj xml;
        EXPECT_EQ(xml.setdoc(doc), -1) << doc;
        const texts messages = log.messages();
        ASSERT_EQ(messages.size(), 1u) << doc;
        const std::string start = "SetDoc '" + doc + "' failed <";
        EXPECT_EQ(messages[0].compare(0, start.size(), start), 0) << messages[0];
        EXPECT_EQ(messages[0].back(), '>');
        // Nothing of a bad document is left to walk.
        EXPECT_EQ(xml.move("a"), -1);
    }
}

TEST(wyxxmlobj_setdoc, a_new_document_replaces_the_old_one_and_its_positions)
{
    wyxxmlobj xml;
    ASSERT_EQ(xml.setdoc(k_catalogue), 0);
    ASSERT_EQ(xml.move("/varnex.software/group"), 0);
    ASSERT_EQ(xml.setdoc("<root><item name=\"新\"/></root>"), 0);
    EXPECT_EQ(xml.move("varnex.software"), -1);
    ASSERT_EQ(xml.move("root"), 0);
    ASSERT_TRUE(xml.node.find_first("item"));
    EXPECT_EQ(name_of(xml), "新");
    // A failed parse leaves nothing of the previous document either.
    EXPECT_EQ(xml.setdoc("<broken>"), -1);
    EXPECT_EQ(xml.move("root"), -1);
}

TEST(wyxxmlobj_setdoc, too_long_failure_line_is_dropped)
{
    log_capture log;
    wyxxmlobj xml;
    // With the document, the line would have 1024 characters or more.
    const std::string doc = "<a>" + std::string(1100, 'x');
    EXPECT_EQ(xml.setdoc(doc), -1);
    EXPECT_TRUE(log.lines().empty());
}

TEST(wyxxmlobj_threads, objects_on_different_threads_work_at_once)
{
    std::vector<std::thread> threads;
    std::vector<int> good(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &good] {
            for (int round = 0; round < 200; ++round) {
                wyxxmlobj xml;
                if (xml.setdoc(k_catalogue) != 0 || xml.move("varnex.software") != 0)
                    return;
                int items = 0;
                for (bool f = xml.node.find_first("item"); f; f = xml.node.find_next("item"))
                    ++items;
                if (items != 3)
                    return;
            }
            good[static_cast<std::size_t>(t)] = 1;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(good, std::vector<int>(4, 1));
}

}  // namespace
