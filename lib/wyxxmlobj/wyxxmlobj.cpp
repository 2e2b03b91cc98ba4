/*
 * An XML document wrapper: setdoc parses, move walks a "/"-separated path by entering one named
 * child per step, and the nested node and attr objects search and read at whatever position move
 * or their own calls leave in the shared parser.
 */
#include "wyxxmlobj/wyxxmlobj.h"

#include "log/wyxlog.h"
#include "wyxstring/wyxstring.h"

#include <vector>

namespace wyxcppbase {

int wyxxmlobj::setdoc(const std::string& doc)
{
    if (!m_parser.set_doc(doc)) {
        WYXLOG("SetDoc '%s' failed <%s>", doc.c_str(), m_parser.get_error().c_str());
        return -1;
    }
    return 0;
}

int wyxxmlobj::move(const std::string& path)
{
    std::vector<std::string> names;
    // Splitting on "/" drops empty pieces, so "/a//b/" yields "a" and "b".
    if (wyxstring::extract(path, "/", names) != 0) {
        WYXLOG("wyxstring::extract failed");
        return -1;
    }
    // The leading "/" selects the document level. Any other path starts from the current element.
    if (!path.empty() && path[0] == '/')
        m_parser.reset_pos();
    else
        m_parser.reset_main_pos();

    for (const std::string& name : names) {
        // Each step first finds the child among the current element's children, then makes it
        // current, so the next name is looked up one level deeper.
        if (!m_parser.find_elem(name.c_str())) {
            WYXLOG("FindElem '%s' failed <%s>", name.c_str(), m_parser.get_error().c_str());
            return -1;
        }
        if (!m_parser.into_elem()) {
            WYXLOG("IntoElem '%s' failed <%s>", name.c_str(), m_parser.get_error().c_str());
            return -1;
        }
    }
    return 0;
}

bool wyxxmlobj::_node::find_first(const std::string& name)
{
    // Resetting the main position restarts the search at the first child. find_next omits this
    // step and continues from the selected child.
    m_parser.reset_main_pos();
    return m_parser.find_elem(name.c_str());
}

bool wyxxmlobj::_node::find_next(const std::string& name)
{
    return m_parser.find_elem(name.c_str());
}

int wyxxmlobj::_attr::get_value(const std::string& name, std::string& out, bool required)
{
    const char* value = m_parser.get_attrib(name.c_str());
    // Only with required set is an empty value refused. Otherwise out receives it as is.
    if (required && *value == '\0') {
        WYXLOG("empty value for attribute '%s'", name.c_str());
        return -1;
    }
    out = value;
    return 0;
}

}  // namespace wyxcppbase
