// Public: an XML document in memory with a current position, navigated by
// element name. Byte-transparent: element names and attribute values keep
// their bytes (GBK documents pass through unchanged); a character reference
// comes out as the GBK bytes of its character. One thread per object.
#pragma once

#include <pugixml.hpp>

#include <string>

namespace platform {

// Three positions: the parent element (none = document level), the main
// element among the parent's children (none = before the first child), and
// a child position, which only into_elem moves.
class xml_markup {
public:
    xml_markup();
    xml_markup(const xml_markup&) = delete;
    xml_markup& operator=(const xml_markup&) = delete;

    // Copies and parses text, which ends at its first NUL byte like a C
    // string; true when it is well-formed with exactly one root element.
    // Refused too: a numeric character reference that is malformed, names
    // no XML character or one GBK lacks. Of a repeated attribute the first
    // counts. Positions go to the document level either way.
    bool set_doc(const std::string& text);

    // Readable result of the last parse or navigation.
    const std::string& get_error() const { return m_error; }

    // Parent = document level, no main element.
    void reset_pos();
    // Parent unchanged, no main element: the next search starts at its
    // first child.
    void reset_main_pos();

    // Next child of the parent after the main element named exactly name;
    // on success it becomes the main element.
    bool find_elem(const char* name);

    // The main element becomes the parent, searches restart before its
    // first child; false when no main element is selected.
    bool into_elem();

    // Value of the main element's attribute name; "" when absent or when no
    // element is selected.
    const char* get_attrib(const char* name) const;

private:
    pugi::xml_document m_doc;
    pugi::xml_node m_parent;
    pugi::xml_node m_main;
    std::string m_error;
};

}  // namespace platform
