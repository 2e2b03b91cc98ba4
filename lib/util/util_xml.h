// Public: readers of the catalogue server's two XML documents, the catalogue
// and an entry's document, into the catalogue records.
#pragma once

#include "util/software_catalog.h"

#include <string>

namespace wyxproduct {

// Both readers keep no state and may run on several threads at once. They
// append to the record given and never clear it; on -1 whatever was read
// before the failing element stays in it.
class util_xml {
public:
    // Reads a catalogue document: the first "basic" child of the root
    // "varnex.software" gives catalog.updatetm, each "item" child appends an
    // entry. 0 on success, -1 (logged) on a bad document or a missing or
    // empty attribute.
    static int parse_varnex_software(const std::string& xml, software_catalog& catalog);

    // Reads an entry document: each "subitem" child of the root appends an
    // item to item.subitems; size, url and note may be absent. 0 or -1.
    static int parse_varnex_software_subitem(const std::string& xml, software_item& item);
};

}  // namespace wyxproduct
