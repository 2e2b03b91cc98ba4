// The bundled sample catalogue: well-formed for the client's readers, GBK as served, in step with its
// UTF-8 sources, and served by scripts/serve-sample until its parent ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <pugixml.hpp>
#include <set>

#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ts = test_support;
namespace fs = std::filesystem;

namespace {

// Root of the sample tree in the source checkout; the served files live under kServed and their
// UTF-8 sources under kSample + "/utf8", mirrored path for path.
const std::string kSample = std::string(VARNEX_SOURCE_DIR) + "/sample";
const std::string kServed = kSample + "/download/varnex.client";

// Attributes the client's readers require to be present and non-empty.
bool has_all(const pugi::xml_node& node, std::initializer_list<const char*> names) {
  // pugixml returns an empty string for an absent attribute, so a missing attribute and an empty
  // one both fail the check.
  for (const char* name : names) {
    if (node.attribute(name).value()[0] == '\0') return false;
  }
  return true;
}

// A parse failure is recorded with EXPECT so the message names the file; the returned node is then
// empty, and the caller's ASSERT_TRUE stops there. The node points into doc, so doc must outlive
// it.
pugi::xml_node root_of(pugi::xml_document& doc, const std::string& path) {
  pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  EXPECT_TRUE(parsed) << path << ": " << parsed.description();
  return doc.child("varnex.software");
}

TEST(SampleCatalogue, CatalogueAndEntryDocumentsAreComplete) {
  pugi::xml_document catalogue;
  pugi::xml_node root = root_of(catalogue, kServed + "/varnex.software.xml");
  ASSERT_TRUE(root);
  ASSERT_TRUE(has_all(root.child("basic"), {"updatetm"}));
  // without_url and items are totals over every entry document, not counts for one entry.
  size_t entries = 0, items = 0, without_url = 0;
  std::set<std::string> names;
  for (pugi::xml_node item : root.children("item")) {
    ++entries;
    std::string name = item.attribute("name").value();
    SCOPED_TRACE(name);
    EXPECT_TRUE(has_all(item, {"name", "host", "updatetm", "note"}));
    EXPECT_TRUE(names.insert(name).second) << "duplicate entry";
    // The name goes into the request target unescaped.
    EXPECT_EQ(name.find_first_of(" %?#/\\\"<>"), std::string::npos);
    std::string host = item.attribute("host").value();
    // rfind(prefix, 0) == 0 is a starts-with test, since it only looks for a match beginning at
    // position 0.
    EXPECT_TRUE(host.rfind("http://", 0) == 0 || host.rfind("https://", 0) == 0);

    pugi::xml_document entry;
    // The entry file name is built from the catalogue name, so each item needs its own file under
    // items/.
    pugi::xml_node entry_root = root_of(entry, kServed + "/items/varnex.software." + name + ".xml");
    ASSERT_TRUE(entry_root);
    size_t own_items = 0;
    for (pugi::xml_node sub : entry_root.children("subitem")) {
      ++own_items;
      EXPECT_TRUE(has_all(sub, {"name", "version", "publishtm", "type", "platform"}));
      std::string url = sub.attribute("url").value();
      if (url.empty()) ++without_url;
      else EXPECT_TRUE(url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) << url;
    }
    EXPECT_GT(own_items, 0u);
    items += own_items;
  }
  EXPECT_GE(entries, 20u);
  EXPECT_GT(without_url, 0u);  // the paid-download notice has something to show
  // Taken with the line above, some subitems lack a url and at least one has one.
  EXPECT_LT(without_url, items);
  // No entry document without its catalogue entry.
  for (const auto& file : fs::directory_iterator(kServed + "/items")) {
    std::string stem = file.path().filename().string();
    ASSERT_EQ(stem.rfind("varnex.software.", 0), 0u) << stem;
    // Strips the 16-character "varnex.software." prefix and the 4-character ".xml" suffix:
    // "varnex.software.nginx.xml" (25 characters) gives substr(16, 5) == "nginx".
    stem = stem.substr(16, stem.size() - 16 - 4);
    EXPECT_EQ(names.count(stem), 1u) << stem;
  }
}

TEST(SampleCatalogue, VersionTextIsTwoFieldsWithoutALineBreak) {
  std::string text = ts::read_file(kServed + "/version.txt");
  auto comma = text.find(',');
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(text.substr(0, comma), "1.0.2023.813");
  EXPECT_EQ(text.find(',', comma + 1), std::string::npos);
  // rfind starting at comma + 1 can only match at or before that position, so equality means the
  // URL begins right after the comma.
  EXPECT_EQ(text.rfind("http://", comma + 1), comma + 1);
  // This also rejects a trailing newline, so the file must end with the last character of the URL.
  EXPECT_EQ(text.find_first_of(" \r\n\t"), std::string::npos);
  EXPECT_TRUE(fs::exists(kServed + "/varnex.client.update.txt"));
}

TEST(SampleCatalogue, ServedFilesAreTheGbkOfTheirSources) {
  size_t checked = 0;
  // Each regular file under utf8/ has a served twin at the same relative path under sample/. iconv
  // turns the served GBK back into UTF-8 for a byte-for-byte comparison.
  for (const auto& file : fs::recursive_directory_iterator(kSample + "/utf8")) {
    if (!file.is_regular_file()) continue;
    std::string relative = fs::relative(file.path(), kSample + "/utf8").string();
    SCOPED_TRACE(relative);
    auto back = ts::run_command({"iconv", "-f", "GBK", "-t", "UTF-8", kSample + "/" + relative});
    ASSERT_TRUE(back.ok()) << back.err;
    EXPECT_TRUE(back.out == ts::read_file(file.path().string())) << "run sample/make-gbk";
    ++checked;
  }
  // Keeps an empty or misplaced utf8/ tree from letting the loop pass with nothing checked.
  EXPECT_GT(checked, 20u);
  // Chinese text is there as GBK bytes, not UTF-8.
  std::string catalogue = ts::read_file(kServed + "/varnex.software.xml");
  // The declaration must be the very first bytes of the file.
  EXPECT_EQ(catalogue.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0), 0u);
  EXPECT_NE(catalogue.find("\xB8\xDF\xD0\xD4\xC4\xDC"), std::string::npos);  // "高性能" in GBK
}

TEST(ServeSample, ServesTheSampleAndStopsWithItsParent) {
  uint16_t port = ts::free_port();
  ASSERT_NE(port, 0);
  ts::temp_dir dir;
  ts::child_process parent;
  std::string error;
  // sh stands in for ./run: the script watches it.
  ASSERT_TRUE(parent.start({{"sh", "-c", "\"$0\" \"$@\" & wait", std::string(VARNEX_SOURCE_DIR) + "/scripts/serve-sample",
                             kSample, "127.0.0.1", std::to_string(port)},
                            {},
                            dir.file("out"),
                            {}},
                           &error))
      << error;
  // The sh wrapper runs the script in the background and waits on it, so sh is the script's
  // parent. The script's output goes to dir/out, which is shown if the port does not open within
  // 15 seconds.
  ASSERT_TRUE(ts::wait_for_port(port, std::chrono::seconds(15))) << ts::read_file(dir.file("out"));
  // Besides the open port, the script's output must begin with "serving ".
  EXPECT_TRUE(ts::wait_until([&] { return ts::read_file(dir.file("out")).find("serving ") == 0; }));

  auto version = ts::run_command({"curl", "-s", "--max-time", "10",
                                  "http://127.0.0.1:" + std::to_string(port) + "/download/varnex.client/version.txt"});
  EXPECT_EQ(version.out, ts::read_file(kServed + "/version.txt"));

  ::kill(parent.pid(), SIGKILL);  // only the parent: the script must notice and stop nginx
  // The wrapper must be reaped within 5 seconds, and the port must then stop accepting within 10.
  ASSERT_TRUE(parent.wait_exit(std::chrono::seconds(5)));
  EXPECT_TRUE(ts::wait_until([&] { return !ts::port_accepts(port); }, std::chrono::seconds(10)));
}

TEST(ServeSample, RefusesBadArguments) {
  std::string script = std::string(VARNEX_SOURCE_DIR) + "/scripts/serve-sample";
  // Exit status 2 is expected for a sample directory that does not exist, and for a port or host
  // that holds a shell metacharacter.
  EXPECT_EQ(ts::run_command({script, "/no/such/dir"}).exit_code, 2);
  EXPECT_EQ(ts::run_command({script, kSample, "127.0.0.1", "80;"}).exit_code, 2);
  EXPECT_EQ(ts::run_command({script, kSample, "127.0.0.1;x", "80"}).exit_code, 2);
}

}  // namespace
