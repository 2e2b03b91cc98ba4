// Public: one XML document in memory, walked by element paths and read by
// attribute name. One thread per object; several objects may run at once.
#pragma once

#include "platform/xml/xml_markup.h"

#include <string>

namespace wyxcppbase {

class wyxxmlobj {
    // The document and its positions; first, so it exists before node and
    // attr refer to it.
    platform::xml_markup m_parser;

public:
    // Element search among the children of the current element.
    class _node {
    public:
        explicit _node(platform::xml_markup& parser) : m_parser(parser) {}
        // Restarts at the current element's first child; true when a child
        // element named name was found (it becomes the selected element).
        bool find_first(const std::string& name);
        // The next child named name after the selected one.
        bool find_next(const std::string& name);

    private:
        platform::xml_markup& m_parser;
    };

    // Attributes of the selected element.
    class _attr {
    public:
        explicit _attr(platform::xml_markup& parser) : m_parser(parser) {}
        // out = the attribute's value ("" when absent); 0. With required set,
        // an absent or empty value gives -1 and leaves out unchanged.
        int get_value(const std::string& name, std::string& out, bool required);

    private:
        platform::xml_markup& m_parser;
    };

    wyxxmlobj() : node(m_parser), attr(m_parser) {}
    wyxxmlobj(const wyxxmlobj&) = delete;
    wyxxmlobj& operator=(const wyxxmlobj&) = delete;

    // Parses a copy of doc; on 0 the positions are at the document level.
    int setdoc(const std::string& doc);

    // Enters the element named by a "/"-separated path: from the document
    // level when path starts with "/", else from the current element. On 0
    // that element is current and none of its children is selected; after a
    // failure the positions stay where the last good step left them.
    int move(const std::string& path);

    _node node;
    _attr attr;
};

}  // namespace wyxcppbase
