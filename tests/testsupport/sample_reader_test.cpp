// The bundled sample read through the foundation's XML object, as the client's catalogue readers do:
// the GBK documents with their encoding declaration parse, and the Chinese bytes come through as GBK.
#include "wyxxmlobj/wyxxmlobj.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ts = test_support;

namespace {

const std::string kServed = std::string(VARNEX_SOURCE_DIR) + "/sample/download/varnex.client";

TEST(SampleThroughXmlObject, CatalogueAndEveryEntryDocumentRead) {
  wyxcppbase::wyxxmlobj catalogue;
  ASSERT_EQ(catalogue.setdoc(ts::read_file(kServed + "/varnex.software.xml")), 0);
  ASSERT_EQ(catalogue.move("varnex.software"), 0);
  ASSERT_TRUE(catalogue.node.find_first("basic"));
  std::string updatetm;
  EXPECT_EQ(catalogue.attr.get_value("updatetm", updatetm, true), 0);
  ASSERT_TRUE(catalogue.node.find_first("item"));
  size_t entries = 0;
  do {
    std::string name, note;
    ASSERT_EQ(catalogue.attr.get_value("name", name, true), 0);
    ASSERT_EQ(catalogue.attr.get_value("note", note, true), 0);
    if (name == "nginx") {
      EXPECT_EQ(note.rfind("高性能", 0), 0u);  // a GBK literal in this build
    }
    SCOPED_TRACE(name);
    wyxcppbase::wyxxmlobj entry;
    ASSERT_EQ(entry.setdoc(ts::read_file(kServed + "/items/varnex.software." + name + ".xml")), 0);
    ASSERT_EQ(entry.move("varnex.software"), 0);
    ASSERT_TRUE(entry.node.find_first("subitem"));
    do {
      std::string value;
      for (const char* required : {"name", "version", "publishtm", "type", "platform"}) {
        EXPECT_EQ(entry.attr.get_value(required, value, true), 0) << required;
      }
    } while (entry.node.find_next("subitem"));
    ++entries;
  } while (catalogue.node.find_next("item"));
  EXPECT_GE(entries, 20u);
}

}  // namespace
