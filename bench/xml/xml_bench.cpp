// Reading a 10,000-entry catalogue through the XML object, against pugixml
// alone doing the same walk over the same GBK bytes.
#include "wyxxmlobj/wyxxmlobj.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

// The number of items written and the count every run must read back.
const int k_entries = 10000;

struct entry {
    std::string name;
    std::string host;
    std::string updatetm;
    std::string note;
};

struct catalogue {
    std::string updatetm;
    std::vector<entry> items;
};

// Catalogue-shaped: a "basic" element and k_entries "item" elements with
// GBK names and notes, one of them with a 0x5C trail byte.
std::string make_document()
{
    // The declaration names the encoding in lower case.
    std::string doc = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<varnex.software>\n"
                      "  <basic updatetm=\"2023-08-13 10:00:00\"/>\n";
    for (int i = 0; i < k_entries; ++i) {
        const std::string n = std::to_string(i);
        doc += "  <item name=\"软件" + n + "\" host=\"http://www.example.org/soft/" + n +
               "/\" updatetm=\"2023-08-" + std::to_string(1 + i % 28) +
               "\" note=\"开源软件目录中的第" + n + "项：禱告与说明 &amp; 备注\"/>\n";
    }
    doc += "</varnex.software>\n";
    return doc;
}

const std::string& document()
{
    // Built once, on the first call, before any timed loop.
    static const std::string doc = make_document();
    return doc;
}

// Enters the root, takes updatetm from "basic", then steps through "item" elements with find_first
// and find_next. A nonzero result from any call, or a missing element, fails the whole read.
bool read_with_wyxxmlobj(const std::string& doc, catalogue& out)
{
    wyxcppbase::wyxxmlobj xml;
    if (xml.setdoc(doc) != 0 || xml.move("varnex.software") != 0)
        return false;
    if (!xml.node.find_first("basic") || xml.attr.get_value("updatetm", out.updatetm, true) != 0)
        return false;
    // find_next returns false after the last item, which ends the loop.
    for (bool found = xml.node.find_first("item"); found; found = xml.node.find_next("item")) {
        entry e;
        if (xml.attr.get_value("name", e.name, true) != 0 ||
            xml.attr.get_value("host", e.host, true) != 0 ||
            xml.attr.get_value("updatetm", e.updatetm, true) != 0 ||
            xml.attr.get_value("note", e.note, true) != 0)
            return false;
        out.items.push_back(std::move(e));
    }
    return true;
}

// Makes the same walk as read_with_wyxxmlobj. Because value() returns an empty string for a
// missing attribute, an empty value is treated as failure.
bool read_with_pugixml(const std::string& doc, catalogue& out)
{
    pugi::xml_document xml;
    if (!xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8))
        return false;
    const pugi::xml_node root = xml.child("varnex.software");
    const pugi::xml_node basic = root.child("basic");
    if (!root || !basic)
        return false;
    out.updatetm = basic.attribute("updatetm").value();
    if (out.updatetm.empty())
        return false;
    for (pugi::xml_node item = root.child("item"); item; item = item.next_sibling("item")) {
        entry e;
        e.name = item.attribute("name").value();
        e.host = item.attribute("host").value();
        e.updatetm = item.attribute("updatetm").value();
        e.note = item.attribute("note").value();
        if (e.name.empty() || e.host.empty() || e.updatetm.empty() || e.note.empty())
            return false;
        out.items.push_back(std::move(e));
    }
    return true;
}

// The reader is a template argument, so each instantiation is its own benchmark with the reader
// fixed at compile time.
template <bool (*read)(const std::string&, catalogue&)>
void bm_read_catalogue(benchmark::State& state)
{
    const std::string& doc = document();
    for (auto _ : state) {
        catalogue c;
        // A failed read or a count other than k_entries marks the run as an error and ends its
        // loop.
        if (!read(doc, c) || c.items.size() != static_cast<std::size_t>(k_entries)) {
            state.SkipWithError("the catalogue was not read whole");
            break;
        }
        benchmark::DoNotOptimize(c.items.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
    // Adds an "entries" column to the output beside the byte rate.
    state.counters["entries"] = k_entries;
}

BENCHMARK(bm_read_catalogue<read_with_wyxxmlobj>)
    ->Name("catalogue_10000/wyxxmlobj")->Unit(benchmark::kMillisecond);
BENCHMARK(bm_read_catalogue<read_with_pugixml>)
    ->Name("catalogue_10000/pugixml")->Unit(benchmark::kMillisecond);

}  // namespace

// Provides main: it parses the benchmark flags and runs both registered benchmarks.
BENCHMARK_MAIN();
