// Reading a generated GBK catalogue of 10,000 and 100,000 entries with
// util_xml::parse_varnex_software, against a bare pugixml parse of the same
// bytes; prints the ratio of the two after the runs.
#include "util/util_xml.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Catalogue-shaped, entries about as long as the server's: GBK names and
// notes, some with 0x5C and 0x7C trail bytes, an entity in every note.
std::string make_catalogue(int entries)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
                      "  <basic updatetm=\"2023-08-13 09:30:00\"/>\n";
    // An estimate of about 160 bytes per entry: 16,000,000 bytes reserved for 100,000 entries.
    // Longer entries only make the string grow past it.
    doc.reserve(static_cast<std::size_t>(entries) * 160);
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        // Odd and even indexes alternate between the two name prefixes. The day cycles 1 to 28: i
        // = 27 gives day 28 and i = 28 gives day 1. Every note holds &amp;, which a reader has to
        // turn back into &.
        doc += "  <item name=\"" + std::string(i % 2 ? "禱告" : "软件眧") + n +
               "\" host=\"https://www.example.org/soft/" + n + "/\" updatetm=\"2023-08-" +
               std::to_string(1 + i % 28) + "\" note=\"开源软件目录中的第" + n +
               "项：跨平台工具 &amp; 说明\"/>\n";
    }
    doc += "</varnex.software>\n";
    return doc;
}

// The first call for a count builds the document. Later calls, including those from the other two
// benchmarks, return the same string, so all three read identical bytes and building stays outside
// every timed loop. References stay valid because std::map never moves its elements on insertion.
const std::string& catalogue(int entries)
{
    static std::map<int, std::string> docs;
    auto found = docs.find(entries);
    if (found == docs.end())
        found = docs.emplace(entries, make_catalogue(entries)).first;
    return found->second;
}

void bm_util_xml(benchmark::State& state)
{
    // The Arg of the run: 10000 or 100000.
    const int entries = static_cast<int>(state.range(0));
    const std::string& doc = catalogue(entries);
    for (auto _ : state) {
        // Fresh records in each iteration, so the time includes filling an empty item vector.
        wyxproduct::software_catalog records;
        // A nonzero result or a short item count marks the run as an error. The reporter drops
        // error runs, so main then prints no ratio for that size.
        if (wyxproduct::util_xml::parse_varnex_software(doc, records) != 0 ||
            records.items.size() != static_cast<std::size_t>(entries)) {
            state.SkipWithError("the catalogue was not read whole");
            break;
        }
        // Keeps the built records observable, so the parse cannot be optimised away.
        benchmark::DoNotOptimize(records.items.data());
    }
    // Bytes per second are iterations times the document's size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

// The ratio's baseline: the parse alone, with no records built.
void bm_pugixml_parse(benchmark::State& state)
{
    const std::string& doc = catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document xml;
        // The result of load_buffer converts to false when the parse fails.
        if (!xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8)) {
            state.SkipWithError("pugixml refused the catalogue");
            break;
        }
        benchmark::DoNotOptimize(xml.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

// The same walk and records built on pugixml directly: what the records
// themselves cost, apart from the XML object's layer.
void bm_pugixml_records(benchmark::State& state)
{
    const int entries = static_cast<int>(state.range(0));
    const std::string& doc = catalogue(entries);
    for (auto _ : state) {
        pugi::xml_document xml;
        if (!xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8)) {
            state.SkipWithError("pugixml refused the catalogue");
            break;
        }
        // If the root is missing, root is an empty node, the loop finds no items and the count
        // check fails.
        const pugi::xml_node root = xml.child("varnex.software");
        wyxproduct::software_catalog records;
        // value() of a missing attribute is an empty string, not a null pointer, so the
        // assignments always have text.
        records.updatetm = root.child("basic").attribute("updatetm").value();
        for (pugi::xml_node node = root.child("item"); node; node = node.next_sibling("item")) {
            wyxproduct::software_item entry;
            entry.name = node.attribute("name").value();
            entry.host = node.attribute("host").value();
            entry.updatetm = node.attribute("updatetm").value();
            entry.note = node.attribute("note").value();
            records.items.push_back(std::move(entry));
        }
        if (records.items.size() != static_cast<std::size_t>(entries)) {
            state.SkipWithError("the catalogue was not read whole");
            break;
        }
        benchmark::DoNotOptimize(records.items.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

// Arg appends "/10000" or "/100000" to each name, giving the run names main looks up. Millisecond
// units make the reported times milliseconds, as main prints them.
BENCHMARK(bm_util_xml)->Name("catalogue/util_xml")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_pugixml_parse)->Name("catalogue/pugixml_parse")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_pugixml_records)->Name("catalogue/pugixml_records")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so that main can print the
// ratios: the median when repetitions were asked for, else the one run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved run reads cleanly.
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // Records a time for each run that did not fail, keyed by its run name. A median aggregate
    // goes to medians; plain iteration runs go to times, where a later repetition overwrites an
    // earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration)
                times[name] = run.GetAdjustedRealTime();
        }
        // Forwards the runs, so the usual console table is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
    // Prefers the median, then the single run's time. 0 means no result, because the run was
    // filtered out or failed.
    double time_of(const std::string& name) const
    {
        auto found = medians.find(name);
        if (found != medians.end())
            return found->second;
        found = times.find(name);
        return found == times.end() ? 0 : found->second;
    }
    std::map<std::string, double> medians;
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    // Removes the benchmark library's own flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    // Any argument left after Initialize is unrecognised and ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter outlives Shutdown, so its recorded times are still there for the ratios.
    benchmark::Shutdown();

    // The same two sizes as the Args, as the name suffixes.
    for (const std::string entries : {"10000", "100000"}) {
        const double ours = reporter.time_of("catalogue/util_xml/" + entries);
        const double bare = reporter.time_of("catalogue/pugixml_parse/" + entries);
        const double records = reporter.time_of("catalogue/pugixml_records/" + entries);
        // A size is skipped unless both util_xml and the bare parse have times; the records timing
        // is optional.
        if (ours <= 0 || bare <= 0)
            continue;
        // For example, util_xml at 30 ms against a bare parse at 10 ms prints ratio 3.00.
        std::printf("%s entries: util_xml %.2f ms, bare pugixml parse %.2f ms, ratio %.2f",
                    entries.c_str(), ours, bare, ours / bare);
        if (records > 0)
            std::printf("; pugixml parse and records %.2f ms, ratio %.2f", records,
                        ours / records);
        std::printf("\n");
    }
    return 0;
}
