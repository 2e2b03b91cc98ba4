// Public: the catalogue records, filled by the catalogue readers (util_xml)
// and kept by the user interface. Texts are the documents' GBK bytes.
#pragma once

#include <string>
#include <vector>

namespace wyxproduct {

// One downloadable item of a software entry.
struct software_subitem {
    std::string type;
    std::string name;
    std::string version;
    std::string publishtm;
    std::string platform;
    std::string size;
    std::string url;  // empty: not offered for download
    std::string note;
};

// One software entry of the catalogue.
struct software_item {
    std::string name;  // also names the entry's own document on the server
    std::string host;  // the software's web site
    std::string updatetm;
    std::string note;
    std::vector<software_subitem> subitems;  // empty until the entry's document is read
};

// The whole catalogue, entries in document order.
struct software_catalog {
    std::string updatetm;
    std::vector<software_item> items;
};

}  // namespace wyxproduct
