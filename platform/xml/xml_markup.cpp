#include "platform/xml/xml_markup.h"

#include "platform/xml/xml_escape_decoder.h"

#include <cstring>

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

bool is_element(const pugi::xml_node& node)
{
    return node.type() == pugi::node_element;
}

// Decodes the escapes of every attribute value and character data in place
// (never longer than the raw text). pugixml's walk keeps no stack of its
// own: nesting depth is the document's choice.
class escape_decoding_walker : public pugi::xml_tree_walker {
public:
    explicit escape_decoding_walker(std::string& error) : m_error(error) {}

    bool for_each(pugi::xml_node& node) override
    {
        if (is_element(node)) {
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
        } else if (node.type() == pugi::node_pcdata && std::strchr(node.value(), '&')) {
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

    std::string& m_error;
    xml_escape_decoder m_decoder;
    std::string m_decoded;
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
    escape_decoding_walker decoding(m_error);
    if (raw_escapes && !m_doc.traverse(decoding)) {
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
