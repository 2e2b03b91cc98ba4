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

namespace {

// Catalogue-shaped, entries about as long as the server's: GBK names and
// notes, some with 0x5C and 0x7C trail bytes, an entity in every note.
std::string make_catalogue(int entries)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<varnex.software>\n"
                      "  <basic updatetm=\"2023-08-13 09:30:00\"/>\n";
    doc.reserve(static_cast<std::size_t>(entries) * 160);
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        doc += "  <item name=\"" + std::string(i % 2 ? "禱告" : "软件眧") + n +
               "\" host=\"https://www.example.org/soft/" + n + "/\" updatetm=\"2023-08-" +
               std::to_string(1 + i % 28) + "\" note=\"开源软件目录中的第" + n +
               "项：跨平台工具 &amp; 说明\"/>\n";
    }
    doc += "</varnex.software>\n";
    return doc;
}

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
    const int entries = static_cast<int>(state.range(0));
    const std::string& doc = catalogue(entries);
    for (auto _ : state) {
        wyxproduct::software_catalog records;
        if (wyxproduct::util_xml::parse_varnex_software(doc, records) != 0 ||
            records.items.size() != static_cast<std::size_t>(entries)) {
            state.SkipWithError("the catalogue was not read whole");
            break;
        }
        benchmark::DoNotOptimize(records.items.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

void bm_pugixml_parse(benchmark::State& state)
{
    const std::string& doc = catalogue(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document xml;
        if (!xml.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8)) {
            state.SkipWithError("pugixml refused the catalogue");
            break;
        }
        benchmark::DoNotOptimize(xml.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(doc.size()));
}

BENCHMARK(bm_util_xml)->Name("catalogue/util_xml")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_pugixml_parse)->Name("catalogue/pugixml_parse")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that main can print the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* entries : {"10000", "100000"}) {
        const auto ours = reporter.times.find(std::string("catalogue/util_xml/") + entries);
        const auto bare = reporter.times.find(std::string("catalogue/pugixml_parse/") + entries);
        if (ours == reporter.times.end() || bare == reporter.times.end() || bare->second <= 0)
            continue;
        std::printf("%s entries: util_xml %.2f ms, bare pugixml parse %.2f ms, ratio %.2f\n",
                    entries, ours->second, bare->second, ours->second / bare->second);
    }
    return 0;
}
