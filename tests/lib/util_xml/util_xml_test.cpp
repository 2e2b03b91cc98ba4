/*
 * Tests the two readers of util_xml. parse_varnex_software reads a catalogue into a
 * software_catalog: updatetm comes from the first direct basic child, and each direct item child
 * becomes one entry. parse_varnex_software_subitem appends one software_subitem per direct subitem
 * child to an existing entry. Helpers build documents whose fields all come from a name, so a
 * value read into the wrong member shows as a mismatch. Table tests pair each document with its
 * expected return, fields, entries and exact log lines, checked through log_capture. Other tests
 * cover GBK bytes, references, doctype entities, appending, a 100000-entry catalogue and the
 * bundled sample files.
 */
#include "util/util_xml.h"

#include "lib/log/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnex_test::log_capture;

using wyxproduct::software_catalog;
using wyxproduct::software_item;
using wyxproduct::software_subitem;
using wyxproduct::util_xml;
using texts = std::vector<std::string>;

// Function names as they appear in log lines, used to check which layer wrote each line.
const char k_catalogue_reader[] = "wyxproduct::util_xml::parse_varnex_software";
const char k_entry_reader[] = "wyxproduct::util_xml::parse_varnex_software_subitem";
const char k_setdoc[] = "wyxcppbase::wyxxmlobj::setdoc";
const char k_move[] = "wyxcppbase::wyxxmlobj::move";
const char k_get_value[] = "wyxcppbase::wyxxmlobj::_attr::get_value";

// One expected log line: the function that wrote it and its message; a
// message ending in '*' is matched as a prefix (the parser's own error texts
// are not ours to fix).
struct logged {
    std::string function;
    std::string message;
};

void expect_log(const std::vector<std::string>& lines, const std::vector<logged>& expected)
{
    // The count is asserted first, with every captured line printed, because the loop below pairs
    // lines and expectations by position.
    ASSERT_EQ(lines.size(), expected.size()) << [&] {
        std::string all;
        for (const std::string& line : lines)
            all += "\n  " + line;
        return all;
    }();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(varnex_test::function_of(lines[i]), expected[i].function) << lines[i];
        const std::string& want = expected[i].message;
        const std::string got = varnex_test::message_of(lines[i]);
        // A trailing '*' marks a prefix: for "SetDoc '*" only the 8 characters before the star are
        // compared.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << lines[i];
        else
            EXPECT_EQ(got, want) << lines[i];
    }
}

// Wraps the children in the GBK declaration and the expected root element.
std::string document(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n" + children +
           "</varnex.software>\n";
}

std::string basic(const std::string& updatetm)
{
    return "  <basic updatetm=\"" + updatetm + "\"/>\n";
}

// An entry whose every field is derived from its name, so a field read into
// the wrong member or from the wrong element shows.
software_item entry_named(const std::string& name)
{
    software_item e;
    e.name = name;
    e.host = "http://" + name + ".example/";
    e.updatetm = "2023-08-" + name;
    // Every entry's note has non-ASCII text, so each entry also goes through the multibyte path.
    e.note = "说明：" + name;
    return e;
}

std::string attribute(const char* key, const std::string& value)
{
    return std::string(" ") + key + "=\"" + value + "\"";
}

// Values are inserted without escaping, so a name must hold no quote or ampersand.
std::string item_xml(const software_item& e)
{
    return "  <item" + attribute("name", e.name) + attribute("host", e.host) +
           attribute("updatetm", e.updatetm) + attribute("note", e.note) + "/>\n";
}

std::string item(const std::string& name)
{
    return item_xml(entry_named(name));
}

// The entry with one attribute left out of its element.
std::string item_without(const std::string& name, const std::string& left_out)
{
    const software_item e = entry_named(name);
    std::string xml = "  <item";
    // Any other key, such as an empty one, leaves the element complete.
    if (left_out != "name")
        xml += attribute("name", e.name);
    if (left_out != "host")
        xml += attribute("host", e.host);
    if (left_out != "updatetm")
        xml += attribute("updatetm", e.updatetm);
    if (left_out != "note")
        xml += attribute("note", e.note);
    return xml + "/>\n";
}

// Compares in order; every entry must have an empty subitems list, because the catalogue reader
// does not fill it.
void expect_entries(const std::vector<software_item>& got, const texts& names)
{
    ASSERT_EQ(got.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const software_item want = entry_named(names[i]);
        EXPECT_EQ(got[i].name, want.name) << i;
        EXPECT_EQ(got[i].host, want.host) << i;
        EXPECT_EQ(got[i].updatetm, want.updatetm) << i;
        EXPECT_EQ(got[i].note, want.note) << i;
        EXPECT_TRUE(got[i].subitems.empty()) << i;
    }
}

struct catalogue_case {
    std::string what;
    std::string xml;
    int result;
    std::string updatetm;  // catalog.updatetm afterwards
    texts entries;         // names of the entries read, in order
    std::vector<logged> log;
};

std::vector<catalogue_case> catalogue_cases()
{
    // Log lines shared by several cases; find_root and setdoc_line end in '*' because the parser's
    // own text follows.
    const logged no_basic{k_catalogue_reader, "xmlobj.node.find_first 'basic' return false"};
    const logged attr_failed{k_catalogue_reader, "xmlobj.attr.get_value failed"};
    const logged move_failed{k_catalogue_reader, "xmlobj.move failed"};
    const logged setdoc_failed{k_catalogue_reader, "xmlobj.setdoc failed"};
    const logged find_root{k_move, "FindElem 'varnex.software' failed <*"};
    const logged setdoc_line{k_setdoc, "SetDoc '*"};

    // Each row holds a description, a document, the expected return, updatetm afterwards, the
    // entry names read, and the log lines in order. For example, in "names are case-sensitive",
    // Basic and ITEM are not matched, so updatetm is t2 and no entries are read.
    std::vector<catalogue_case> cases = {
        // Where "basic" stands and which one counts.
        {"only basic", document(basic("2023-08-13 09:30:00")), 0, "2023-08-13 09:30:00", {}, {}},
        {"items before, between and after basic",
         document(item("甲") + item("乙") + basic("t") + item("丙") + item("丁")), 0, "t",
         {"甲", "乙", "丙", "丁"}, {}},
        {"only the first basic counts",
         document(basic("first") + item("a") + basic("second")), 0, "first", {"a"}, {}},
        {"first basic without updatetm fails though a later one has it",
         document("  <basic/>\n" + basic("second") + item("a")), -1, "", {},
         {{k_get_value, "empty value for attribute 'updatetm'"}, attr_failed}},
        {"basic with an empty updatetm", document(basic("") + item("a")), -1, "", {},
         {{k_get_value, "empty value for attribute 'updatetm'"}, attr_failed}},
        {"no basic: entries are not read", document(item("a") + item("b")), -1, "", {},
         {no_basic}},
        {"empty root", document(""), -1, "", {}, {no_basic}},
        {"basic only below another element",
         document("  <group>" + basic("t") + "</group>\n" + item("a")), -1, "", {}, {no_basic}},
        {"names are case-sensitive",
         document("  <Basic updatetm=\"t\"/>\n" + basic("t2") + "  <ITEM name=\"x\"/>\n"), 0,
         "t2", {}, {}},

        // Only direct "item" children are entries; the rest is ignored.
        {"nested items, subitems, text, comments and other elements are ignored",
         document(basic("t") + "  <group>\n" + item("nested") + "  </group>\n" +
                  "  <subitem name=\"s\" version=\"1\" publishtm=\"p\" type=\"t\" platform=\"x\"/>\n"
                  "  loose text <!-- a comment --><?pi data?>\n" + item("a") +
                  "  <other name=\"o\" host=\"h\" updatetm=\"u\" note=\"n\"/>\n" + item("b")),
         0, "t", {"a", "b"}, {}},
        {"an entry's children and text do not become entries",
         document(basic("t") +
                  "  <item name=\"a\" host=\"http://a.example/\" updatetm=\"2023-08-a\" "
                  "note=\"说明：a\" extra=\"ignored\">text" + item("inner") + "</item>\n"),
         0, "t", {"a"}, {}},
        {"a catalogue without entries", document(basic("t") + "  <group/>\n"), 0, "t", {}, {}},

        // A required attribute that is empty fails the document; nothing is rolled back.
        {"an empty note after two good entries",
         document(basic("t") + item("a") + item("b") +
                  "  <item name=\"c\" host=\"h\" updatetm=\"u\" note=\"\"/>\n" + item("d")),
         -1, "t", {"a", "b"},
         {{k_get_value, "empty value for attribute 'note'"}, attr_failed}},

        // The document itself.
        {"root of another name",
         "<varnex.softwares>" + basic("t") + item("a") + "</varnex.softwares>", -1, "", {},
         {find_root, move_failed}},
        {"root wrapped in another element",
         "<outer><varnex.software>" + basic("t") + item("a") + "</varnex.software></outer>", -1,
         "", {},
         {find_root, move_failed}},
        {"unclosed element", "<varnex.software>" + basic("t") + "<item name=\"a\">", -1, "",
         {}, {setdoc_line, setdoc_failed}},
        {"empty text", "", -1, "", {}, {setdoc_line, setdoc_failed}},
        {"two root elements", document(basic("t")) + document(basic("u")), -1, "", {},
         {setdoc_line, setdoc_failed}},
        // A body with a NUL byte is cut there: the document is then unclosed.
        {"NUL byte inside the root",
         "<varnex.software>" + basic("t") + item("a") + std::string(1, '\0') + item("b") +
             "</varnex.software>",
         -1, "", {}, {setdoc_line, setdoc_failed}},
        {"unquoted attribute", "<varnex.software><basic updatetm=t/></varnex.software>", -1, "",
         {}, {setdoc_line, setdoc_failed}},
    };

    // Each required attribute of an entry, left out: the entry before stays.
    for (const char* key : {"name", "host", "updatetm", "note"}) {
        // For key "host", entry a is read and b fails with "empty value for attribute 'host'". c
        // is never reached, and updatetm stays t because basic was read first.
        cases.push_back({std::string("entry without ") + key,
                         document(basic("t") + item("a") + item_without("b", key) + item("c")),
                         -1,
                         "t",
                         {"a"},
                         {{k_get_value, std::string("empty value for attribute '") + key + "'"},
                          attr_failed}});
    }
    return cases;
}

TEST(util_xml_catalogue, table_of_documents)
{
    // Each case gets a fresh catalog and log capture, so nothing carries over between rows.
    for (const catalogue_case& c : catalogue_cases()) {
        SCOPED_TRACE(c.what);
        log_capture log;
        software_catalog catalog;
        // The catalog is checked on failure too, since entries read before the failure are kept.
        EXPECT_EQ(util_xml::parse_varnex_software(c.xml, catalog), c.result);
        EXPECT_EQ(catalog.updatetm, c.updatetm);
        expect_entries(catalog.items, c.entries);
        expect_log(log.lines(), c.log);
    }
}

TEST(util_xml_catalogue, fields_keep_gbk_bytes_and_decode_references)
{
    // "禱" ends in the byte 0x5C ('\') and "眧" in 0x7C ('|').
    const std::string tricky = "禱告眧";
    // Shows those bytes really are in the string as compiled, so the reader is exercised on them.
    ASSERT_NE(tricky.find('\\'), std::string::npos);
    ASSERT_NE(tricky.find('|'), std::string::npos);

    const std::string xml = document(
        "  <basic updatetm=\"2023年8月13日\"/>\n"
        "  <item name=\"" + tricky + "\" host=\"http://x.example/?a=1&amp;b=2\" "
        "updatetm=\"2023-08-01\" note=\"&lt;开源&gt; &quot;工具&quot; &#65;&apos;\"/>\n");
    software_catalog catalog;
    ASSERT_EQ(util_xml::parse_varnex_software(xml, catalog), 0);
    // Non-ASCII text in basic comes back byte for byte.
    EXPECT_EQ(catalog.updatetm, "2023年8月13日");
    ASSERT_EQ(catalog.items.size(), 1u);
    EXPECT_EQ(catalog.items[0].name, tricky);
    // &amp; is decoded to a single &.
    EXPECT_EQ(catalog.items[0].host, "http://x.example/?a=1&b=2");
    EXPECT_EQ(catalog.items[0].updatetm, "2023-08-01");
    // &lt;, &gt;, &quot;, &#65; and &apos; decode to <, >, ", A and '.
    EXPECT_EQ(catalog.items[0].note, "<开源> \"工具\" A'");
}

TEST(util_xml_catalogue, entities_of_a_doctype_are_not_expanded)
{
    // Nested entities would multiply a small body into a huge one.
    const std::string xml =
        "<!DOCTYPE varnex.software [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
        "<varnex.software>" + basic("t") +
        "<item name=\"x\" host=\"h\" updatetm=\"u\" note=\"&b;&b;\"/></varnex.software>";
    software_catalog catalog;
    ASSERT_EQ(util_xml::parse_varnex_software(xml, catalog), 0);
    ASSERT_EQ(catalog.items.size(), 1u);
    // The references stay literal: 6 characters, where expansion would give 80 (each &b; is four
    // &a; of 10 characters).
    EXPECT_EQ(catalog.items[0].note, "&b;&b;");
}

TEST(util_xml_catalogue, appends_to_what_the_record_holds)
{
    software_catalog catalog;
    catalog.updatetm = "old";
    // The record holds content before the read, to show the reader adds to it and does not replace
    // it.
    catalog.items.push_back(entry_named("kept"));

    ASSERT_EQ(util_xml::parse_varnex_software(document(basic("new") + item("a")), catalog), 0);
    EXPECT_EQ(catalog.updatetm, "new");
    // kept stays first and a follows it.
    expect_entries(catalog.items, {"kept", "a"});

    // A failing read leaves the previous updatetm where "basic" is refused.
    ASSERT_EQ(util_xml::parse_varnex_software(document(basic("") + item("b")), catalog), -1);
    EXPECT_EQ(catalog.updatetm, "new");
    // b is never read, since the failure at basic comes before any item.
    expect_entries(catalog.items, {"kept", "a"});
}

// A catalogue of count entries with GBK names and notes, some with 0x5C and
// 0x7C trail bytes; bad_last gives the last entry an empty note.
std::string large_catalogue(int count, bool bad_last, texts& names)
{
    std::string children = basic("2023-08-13 09:30:00");
    // About 120 bytes per entry are reserved up front, so the large string does not keep
    // regrowing.
    children.reserve(static_cast<std::size_t>(count) * 120);
    for (int i = 0; i < count; ++i) {
        // Names cycle through three prefixes by i % 3; the appended number keeps each of them
        // unique.
        const std::string name = (i % 3 == 0 ? "禱" : i % 3 == 1 ? "眧" : "软件") + std::to_string(i);
        if (bad_last && i == count - 1) {
            // The last entry, without a note, is left out of names, so names holds exactly what
            // the reader should keep.
            children += item_without(name, "note");
        } else {
            children += item(name);
            names.push_back(name);
        }
    }
    return document(children);
}

TEST(util_xml_catalogue, large_generated_catalogue)
{
    // With bad_last the expected size is 99999: every entry but the failing last one.
    const int count = 100000;
    {
        texts names;
        const std::string xml = large_catalogue(count, false, names);
        software_catalog catalog;
        ASSERT_EQ(util_xml::parse_varnex_software(xml, catalog), 0);
        EXPECT_EQ(catalog.updatetm, "2023-08-13 09:30:00");
        expect_entries(catalog.items, names);
    }
    {
        // Failing at the very last entry keeps every entry before it.
        texts names;
        const std::string xml = large_catalogue(count, true, names);
        log_capture log;
        software_catalog catalog;
        ASSERT_EQ(util_xml::parse_varnex_software(xml, catalog), -1);
        expect_entries(catalog.items, names);
        EXPECT_EQ(catalog.items.size(), static_cast<std::size_t>(count - 1));
        expect_log(log.lines(), {{k_get_value, "empty value for attribute 'note'"},
                                 {k_catalogue_reader, "xmlobj.attr.get_value failed"}});
    }
}

// Entry documents.

std::string subitem_xml(const software_subitem& s, const texts& left_out = {})
{
    // True unless key is listed in left_out.
    auto keep = [&](const char* key) {
        for (const std::string& k : left_out)
            if (k == key)
                return false;
        return true;
    };
    std::string xml = "  <subitem";
    // Pairs each attribute name with the field it is written from.
    const std::pair<const char*, const std::string*> fields[] = {
        {"type", &s.type},         {"name", &s.name}, {"version", &s.version},
        {"publishtm", &s.publishtm}, {"platform", &s.platform}, {"size", &s.size},
        {"url", &s.url},           {"note", &s.note}};
    for (const auto& field : fields)
        if (keep(field.first))
            xml += attribute(field.first, *field.second);
    return xml + "/>\n";
}

// A subitem whose every field is distinct and derived from its name.
software_subitem subitem_named(const std::string& name)
{
    software_subitem s;
    s.type = "源代码-" + name;
    s.name = name;
    s.version = "1.2." + name;
    s.publishtm = "2023-04-" + name;
    s.platform = "全平台-" + name;
    s.size = "1.1 MB-" + name;
    s.url = "https://dl.example/" + name + ".tar.gz";
    s.note = "稳定版-" + name;
    return s;
}

// Clears only the optional size, url and note; any other key listed is ignored.
software_subitem without(software_subitem s, const texts& left_out)
{
    for (const std::string& key : left_out) {
        if (key == "size")
            s.size.clear();
        if (key == "url")
            s.url.clear();
        if (key == "note")
            s.note.clear();
    }
    return s;
}

void expect_subitems(const std::vector<software_subitem>& got,
                     const std::vector<software_subitem>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].version, want[i].version) << i;
        EXPECT_EQ(got[i].publishtm, want[i].publishtm) << i;
        EXPECT_EQ(got[i].platform, want[i].platform) << i;
        EXPECT_EQ(got[i].size, want[i].size) << i;
        EXPECT_EQ(got[i].url, want[i].url) << i;
        EXPECT_EQ(got[i].note, want[i].note) << i;
    }
}

struct entry_case {
    std::string what;
    std::string xml;
    int result;
    std::vector<software_subitem> appended;  // after the one the entry already holds
    std::vector<logged> log;
};

std::vector<entry_case> entry_cases()
{
    const logged attr_failed{k_entry_reader, "xmlobj.attr.get_value failed"};
    const software_subitem a = subitem_named("a");
    const software_subitem b = subitem_named("b");

    // Each row holds a description, a document, the expected return, the subitems appended after
    // the one held beforehand, and the log lines.
    std::vector<entry_case> cases = {
        // No items: success, the list as it was; "basic" and "item" mean nothing here.
        {"no subitem, basic and item ignored", document(basic("t") + item("x")), 0, {}, {}},
        {"empty root", document(""), 0, {}, {}},
        {"subitems only below other elements",
         document("  <group>\n" + subitem_xml(a) + "  </group>\n"
                  "  <item name=\"x\">" + subitem_xml(b) + "</item>\n"),
         0, {}, {}},

        // Every field from its own attribute; the optional ones may be absent or empty.
        {"two full subitems, no basic needed", document(subitem_xml(a) + item("x") + subitem_xml(b)),
         0, {a, b}, {}},
        {"subitem without url", document(subitem_xml(a, {"url"})), 0, {without(a, {"url"})}, {}},
        {"subitem without size, url and note",
         document(subitem_xml(a, {"size", "url", "note"})), 0,
         {without(a, {"size", "url", "note"})}, {}},
        {"optional attributes present but empty",
         document("  <subitem type=\"t\" name=\"n\" version=\"v\" publishtm=\"p\" platform=\"x\" "
                  "size=\"\" url=\"\" note=\"\"/>\n"),
         0, {[] { software_subitem s; s.type = "t"; s.name = "n"; s.version = "v";
                  // Empty optional attributes read as empty strings, the same as when they are
                  // absent.
                  s.publishtm = "p"; s.platform = "x"; return s; }()},
         {}},
        {"a required attribute present but empty",
         document(subitem_xml(a) + "  <subitem type=\"\" name=\"n\" version=\"v\" publishtm=\"p\" "
                  "platform=\"x\"/>\n"),
         -1, {a}, {{k_get_value, "empty value for attribute 'type'"}, attr_failed}},

        // The document itself.
        {"root of another name", "<varnex.software.items>" + subitem_xml(a) + "</varnex.software.items>",
         -1, {}, {{k_move, "FindElem 'varnex.software' failed <*"}, {k_entry_reader, "xmlobj.move failed"}}},
        {"not well-formed", "<varnex.software>" + subitem_xml(a), -1, {},
         {{k_setdoc, "SetDoc '*"}, {k_entry_reader, "xmlobj.setdoc failed"}}},
    };

    // Each required attribute left out: the subitem before stays, the one after is not read.
    for (const char* key : {"name", "version", "publishtm", "type", "platform"}) {
        // For key "version", a is appended, b fails on its missing version and the second a is not
        // read, so the list ends as held then a.
        cases.push_back({std::string("subitem without ") + key,
                         document(subitem_xml(a) + subitem_xml(b, {key}) + subitem_xml(a)),
                         -1,
                         {a},
                         {{k_get_value, std::string("empty value for attribute '") + key + "'"},
                          attr_failed}});
    }
    return cases;
}

TEST(util_xml_entry, table_of_documents)
{
    // Every case starts with one subitem already held, so a reader that cleared the list would
    // fail.
    const software_subitem held = subitem_named("held");
    for (const entry_case& c : entry_cases()) {
        SCOPED_TRACE(c.what);
        log_capture log;
        software_item entry = entry_named("entry");
        entry.subitems.push_back(held);
        EXPECT_EQ(util_xml::parse_varnex_software_subitem(c.xml, entry), c.result);

        std::vector<software_subitem> want = {held};
        // The expected list is held, followed by this case's appended subitems.
        want.insert(want.end(), c.appended.begin(), c.appended.end());
        expect_subitems(entry.subitems, want);
        // The entry's own fields are not the reader's to touch.
        const software_item unchanged = entry_named("entry");
        EXPECT_EQ(entry.name, unchanged.name);
        EXPECT_EQ(entry.host, unchanged.host);
        EXPECT_EQ(entry.updatetm, unchanged.updatetm);
        EXPECT_EQ(entry.note, unchanged.note);
        expect_log(log.lines(), c.log);
    }
}

TEST(util_xml_entry, reading_the_same_document_twice_appends_twice)
{
    const software_subitem a = subitem_named("甲");
    const software_subitem b = without(subitem_named("禱"), {"url"});
    const std::string xml = document(subitem_xml(a) + subitem_xml(b, {"url"}));
    software_item entry;
    ASSERT_EQ(util_xml::parse_varnex_software_subitem(xml, entry), 0);
    ASSERT_EQ(util_xml::parse_varnex_software_subitem(xml, entry), 0);
    // Nothing is merged: the second read appends the same two subitems again.
    expect_subitems(entry.subitems, {a, b, a, b});
}

// The bundled sample, read as the client reads it from the server: the
// catalogue, then every entry's own document.
std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    // Searches again one byte past each match, so every start position is counted once.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(util_xml_sample, catalogue_and_every_entry_document_read_whole)
{
    // The source directory macro comes from the build definitions.
    const std::string dir = std::string(VARNEX_SOURCE_DIR) + "/sample/download/varnex.client";
    const std::string catalogue_xml = test_support::read_file(dir + "/varnex.software.xml");
    ASSERT_FALSE(catalogue_xml.empty()) << dir;

    log_capture log;
    software_catalog catalog;
    ASSERT_EQ(util_xml::parse_varnex_software(catalogue_xml, catalog), 0);
    EXPECT_FALSE(catalog.updatetm.empty());
    ASSERT_FALSE(catalog.items.empty());
    // Every "<item " in the text must yield one entry, so none is skipped unnoticed.
    EXPECT_EQ(catalog.items.size(), count_of(catalogue_xml, "<item "));

    std::size_t without_url = 0;
    for (software_item& entry : catalog.items) {
        SCOPED_TRACE(entry.name);
        EXPECT_FALSE(entry.host.empty());
        const std::string entry_xml =
            test_support::read_file(dir + "/items/varnex.software." + entry.name + ".xml");
        ASSERT_FALSE(entry_xml.empty());
        // Subitems are appended to the catalogue's own entry, read from that entry's file.
        ASSERT_EQ(util_xml::parse_varnex_software_subitem(entry_xml, entry), 0);
        EXPECT_FALSE(entry.subitems.empty());
        EXPECT_EQ(entry.subitems.size(), count_of(entry_xml, "<subitem "));
        for (const software_subitem& s : entry.subitems) {
            EXPECT_FALSE(s.name.empty() || s.version.empty() || s.publishtm.empty() ||
                         s.type.empty() || s.platform.empty());
            // Counts subitems with no url, an optional attribute.
            without_url += s.url.empty() ? 1 : 0;
        }
    }
    // The sample shows the paid-download case too.
    EXPECT_GT(without_url, 0u);
    // Reading the whole sample writes no log line.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
