#include "util/util_xml.h"

#include "log/wyxlog.h"
#include "wyxxmlobj/wyxxmlobj.h"

#include <utility>

namespace wyxproduct {

namespace {

const char k_root[] = "varnex.software";

}  // namespace

int util_xml::parse_varnex_software(const std::string& xml, software_catalog& catalog)
{
    wyxcppbase::wyxxmlobj doc;
    if (doc.setdoc(xml) != 0) {
        WYXLOG("xmlobj.setdoc failed");
        return -1;
    }
    if (doc.move(k_root) != 0) {
        WYXLOG("xmlobj.move failed");
        return -1;
    }
    if (!doc.node.find_first("basic")) {
        WYXLOG("xmlobj.node.find_first 'basic' return false");
        return -1;
    }
    if (doc.attr.get_value("updatetm", catalog.updatetm, true) != 0) {
        WYXLOG("xmlobj.attr.get_value failed");
        return -1;
    }

    // Counted first, so the records are placed once: growing a vector of ten
    // thousand entries step by step moves them through fresh memory again and
    // again, which costs as much as the parse itself.
    std::size_t count = 0;
    for (bool found = doc.node.find_first("item"); found; found = doc.node.find_next("item"))
        ++count;
    catalog.items.reserve(catalog.items.size() + count);

    // Entries may stand before "basic" too: search again from the first child.
    for (bool found = doc.node.find_first("item"); found; found = doc.node.find_next("item")) {
        software_item entry;
        if (doc.attr.get_value("name", entry.name, true) != 0 ||
            doc.attr.get_value("host", entry.host, true) != 0 ||
            doc.attr.get_value("updatetm", entry.updatetm, true) != 0 ||
            doc.attr.get_value("note", entry.note, true) != 0) {
            WYXLOG("xmlobj.attr.get_value failed");
            return -1;
        }
        catalog.items.push_back(std::move(entry));
    }
    return 0;
}

int util_xml::parse_varnex_software_subitem(const std::string& xml, software_item& item)
{
    wyxcppbase::wyxxmlobj doc;
    if (doc.setdoc(xml) != 0) {
        WYXLOG("xmlobj.setdoc failed");
        return -1;
    }
    if (doc.move(k_root) != 0) {
        WYXLOG("xmlobj.move failed");
        return -1;
    }

    for (bool found = doc.node.find_first("subitem"); found;
         found = doc.node.find_next("subitem")) {
        software_subitem sub;
        if (doc.attr.get_value("name", sub.name, true) != 0 ||
            doc.attr.get_value("version", sub.version, true) != 0 ||
            doc.attr.get_value("publishtm", sub.publishtm, true) != 0 ||
            doc.attr.get_value("type", sub.type, true) != 0 ||
            doc.attr.get_value("platform", sub.platform, true) != 0) {
            WYXLOG("xmlobj.attr.get_value failed");
            return -1;
        }
        // Optional: an absent attribute gives the empty text and never fails.
        doc.attr.get_value("size", sub.size, false);
        doc.attr.get_value("url", sub.url, false);
        doc.attr.get_value("note", sub.note, false);
        item.subitems.push_back(std::move(sub));
    }
    return 0;
}

}  // namespace wyxproduct
