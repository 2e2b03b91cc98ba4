#include "platform/xml/xml_markup.h"

#include "platform/xml/xml_escape_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Bytes are taken as they are: UTF-8 mode in pugixml copies every byte
// above 0x7F unchanged and never validates, which keeps GBK intact.
// Fragment mode keeps text outside the root as nodes, so that set_doc can
// refuse it instead of pugixml dropping it silently.
const unsigned k_parse_options = pugi::parse_default | pugi::parse_fragment;
// pugixml writes character references as UTF-8, wrong inside GBK text, and
// checks none; a document that has one is parsed with escapes left raw and
// decoded here afterwards. Without one, pugixml's own decoding (the named
// entities only) is right and costs nothing extra.
const unsigned k_raw_escapes_options = k_parse_options & ~pugi::parse_escapes;
const pugi::xml_encoding k_parse_encoding = pugi::encoding_utf8;

// Up to this many attributes an element is checked pair by pair.
const std::size_t k_pairwise_attributes = 16;

bool is_element(const pugi::xml_node& node)
{
    return node.type() == pugi::node_element;
}

bool less_name(const char* a, const char* b)
{
    return std::strcmp(a, b) < 0;
}

bool same_name(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

bool has_repeated_attribute(const pugi::xml_node& element, std::vector<const char*>& names)
{
    const pugi::xml_attribute first = element.first_attribute();
    if (!first)
        return false;
    names.clear();
    for (pugi::xml_attribute a = first; a; a = a.next_attribute())
        names.push_back(a.name());
    if (names.size() <= k_pairwise_attributes) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            for (std::size_t j = i + 1; j < names.size(); ++j) {
                if (names[i][0] == names[j][0] && same_name(names[i], names[j]))
                    return true;
            }
        }
        return false;
    }
    std::sort(names.begin(), names.end(), less_name);
    return std::adjacent_find(names.begin(), names.end(), same_name) != names.end();
}

// Refuses repeated attribute names, which pugixml accepts with the first
// one winning, and when the escapes were left raw decodes those of every
// attribute value and character data in place (never longer than the raw
// text). pugixml's walk keeps no stack of its own: nesting depth is the
// document's choice.
class check_and_decode : public pugi::xml_tree_walker {
public:
    check_and_decode(bool raw_escapes, std::string& error)
        : m_raw_escapes(raw_escapes), m_error(error)
    {
    }

    bool for_each(pugi::xml_node& node) override
    {
        if (is_element(node)) {
            if (has_repeated_attribute(node, m_names)) {
                m_error = std::string("repeated attribute in element '") + node.name() + "'";
                return false;
            }
            if (!m_raw_escapes)
                return true;
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                if (!std::strchr(a.value(), '&'))
                    continue;
                if (!m_decoder.decode(a.value(), m_decoded)) {
                    m_error = m_decoder.error() + " in attribute '" + a.name() +
                              "' of element '" + node.name() + "'";
                    return false;
                }
                if (!a.set_value(m_decoded.data(), m_decoded.size()))
                    return out_of_memory();
            }
        } else if (m_raw_escapes && node.type() == pugi::node_pcdata &&
                   std::strchr(node.value(), '&')) {
            if (!m_decoder.decode(node.value(), m_decoded)) {
                m_error = m_decoder.error() + " in the text of element '" +
                          node.parent().name() + "'";
                return false;
            }
            if (!node.set_value(m_decoded.data(), m_decoded.size()))
                return out_of_memory();
        }
        return true;
    }

private:
    // Decoded text fits where the raw text was, so this is not expected.
    bool out_of_memory()
    {
        m_error = "out of memory while decoding escapes";
        return false;
    }

    const bool m_raw_escapes;
    std::string& m_error;
    xml_escape_decoder m_decoder;
    std::string m_decoded;
    std::vector<const char*> m_names;
};

}  // namespace

xml_markup::xml_markup()
{
    reset_pos();
}

bool xml_markup::set_doc(const std::string& text)
{
    // '&' is never a GBK trail byte, so a byte-wise search is safe.
    const bool raw_escapes = text.find("&#") != std::string::npos;
    const pugi::xml_parse_result result =
        m_doc.load_buffer(text.data(), text.size(),
                          raw_escapes ? k_raw_escapes_options : k_parse_options,
                          k_parse_encoding);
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
    check_and_decode checker(raw_escapes, m_error);
    if (!m_doc.traverse(checker)) {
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
