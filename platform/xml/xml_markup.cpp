#include "platform/xml/xml_markup.h"

#include <cstring>

namespace platform {

namespace {

// Bytes are taken as they are: UTF-8 mode in pugixml copies every byte
// above 0x7F unchanged and never validates, which keeps GBK intact.
// Fragment mode keeps text outside the root as nodes, so that set_doc can
// refuse it instead of pugixml dropping it silently.
const unsigned k_parse_options = pugi::parse_default | pugi::parse_fragment;
const pugi::xml_encoding k_parse_encoding = pugi::encoding_utf8;

bool is_element(const pugi::xml_node& node)
{
    return node.type() == pugi::node_element;
}

}  // namespace

xml_markup::xml_markup()
{
    reset_pos();
}

bool xml_markup::set_doc(const std::string& text)
{
    const pugi::xml_parse_result result =
        m_doc.load_buffer(text.data(), text.size(), k_parse_options, k_parse_encoding);
    reset_pos();
    if (!result) {
        m_error = std::string(result.description()) + " at offset " +
                  std::to_string(result.offset);
        m_doc.reset();
        reset_pos();
        return false;
    }
    // pugixml accepts several top-level elements and text beside them; a
    // document has exactly one root element and no text outside it.
    int roots = 0;
    bool outside_text = false;
    for (pugi::xml_node node = m_doc.first_child(); node; node = node.next_sibling()) {
        if (is_element(node))
            ++roots;
        else if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            outside_text = true;
    }
    if (roots != 1 || outside_text) {
        m_error = outside_text ? "text outside the root element"
                  : roots == 0 ? "no root element"
                               : "more than one root element";
        m_doc.reset();
        reset_pos();
        return false;
    }
    m_error = "ok";
    return true;
}

void xml_markup::reset_pos()
{
    m_parent = m_doc;
    m_main = pugi::xml_node();
}

void xml_markup::reset_main_pos()
{
    m_main = pugi::xml_node();
}

bool xml_markup::find_elem(const char* name)
{
    pugi::xml_node node = m_main ? m_main.next_sibling() : m_parent.first_child();
    for (; node; node = node.next_sibling()) {
        if (is_element(node) && std::strcmp(node.name(), name) == 0) {
            m_main = node;
            m_error = "ok";
            return true;
        }
    }
    m_error = std::string("no element '") + name + "' after the current position";
    return false;
}

bool xml_markup::into_elem()
{
    if (!m_main) {
        m_error = "no element selected";
        return false;
    }
    m_parent = m_main;
    m_main = pugi::xml_node();
    m_error = "ok";
    return true;
}

const char* xml_markup::get_attrib(const char* name) const
{
    if (!m_main)
        return "";
    return m_main.attribute(name).value();
}

}  // namespace platform
