#include "platform/xml_cursor.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

// pugixml searches by zero-terminated names, inside the library; element and attribute names
// are short, so the copy usually stays on the stack.
class CName {
public:
    explicit CName(std::string_view name)
    {
        if (name.size() < sizeof m_small) {
            std::memcpy(m_small, name.data(), name.size());
            m_small[name.size()] = '\0';
            m_text = m_small;
        } else {
            m_long.assign(name);
            m_text = m_long.c_str();
        }
    }
    const char* c_str() const { return m_text; }

private:
    char m_small[32];
    std::string m_long;
    const char* m_text;
};

pugi::xml_attribute FindAttribute(const pugi::xml_node& n, std::string_view name)
{
    return n.attribute(CName(name).c_str());
}

pugi::xml_node NextElement(const pugi::xml_node& parent, const pugi::xml_node& after,
                           std::string_view name)
{
    if (name.empty()) {
        pugi::xml_node n = after ? after.next_sibling() : parent.first_child();
        while (n && n.type() != pugi::node_element)
            n = n.next_sibling();
        return n;
    }
    // The named search also finds other named nodes (the declaration at the document level).
    const CName c(name);
    pugi::xml_node n = after ? after.next_sibling(c.c_str()) : parent.child(c.c_str());
    while (n && n.type() != pugi::node_element)
        n = n.next_sibling(c.c_str());
    return n;
}

// Element text: the first text or CDATA child, as the element data of the file formats.
std::string TextOf(const pugi::xml_node& n)
{
    return n ? std::string(n.child_value()) : std::string();
}

} // namespace

bool DeclarationsEndAsWritten(const pugi::xml_document& doc, std::string_view text)
{
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_declaration || !n.next_sibling())
            continue;
        // The first "?>" after the name is where pugixml looked for the end; whatever comes
        // next must start after it.
        const ptrdiff_t at = n.offset_debug();
        const size_t close = at < 0 ? std::string_view::npos : text.find("?>", static_cast<size_t>(at));
        if (close == std::string_view::npos ||
            n.next_sibling().offset_debug() < static_cast<ptrdiff_t>(close))
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

XmlCursor::XmlCursor() : m_doc(std::make_unique<pugi::xml_document>())
{
    m_parent = *m_doc;
}

bool XmlCursor::SetDoc(std::string_view text)
{
    m_doc = std::make_unique<pugi::xml_document>();
    // encoding_utf8 keeps every byte as it is; a GBK document is never re-encoded.
    pugi::xml_parse_result r = m_doc->load_buffer(
        text.data(), text.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype,
        pugi::encoding_utf8);
    m_parent = *m_doc;
    m_main = {};
    m_child = {};
    m_hadDoctype = false;
    // Checked on the tree as parsed, before the doctype leaves it, as the pop-up parser does.
    if (!r || !m_doc->document_element() || !DeclarationsEndAsWritten(*m_doc, text))
        return false;
    // The declaration is only noted: the tree and what GetDoc writes stay as without it.
    for (pugi::xml_node n = m_doc->first_child(); n;) {
        const pugi::xml_node next = n.next_sibling();
        if (n.type() == pugi::node_doctype) {
            m_hadDoctype = true;
            m_doc->remove_child(n);
        }
        n = next;
    }
    // pugixml accepts several top-level elements; a well-formed document has one.
    int roots = 0;
    for (pugi::xml_node n = m_doc->first_child(); n; n = n.next_sibling())
        roots += n.type() == pugi::node_element;
    return roots == 1;
}

void XmlCursor::NewDoc()
{
    m_hadDoctype = false;
    m_doc = std::make_unique<pugi::xml_document>();
    m_parent = *m_doc;
    m_main = {};
    m_child = {};
}

bool XmlCursor::FindElem(std::string_view name)
{
    pugi::xml_node n = NextElement(m_parent, m_main, name);
    if (!n)
        return false;
    m_main = n;
    m_child = {};
    return true;
}

bool XmlCursor::FindChildElem(std::string_view name)
{
    if (!m_main) {
        // Like the main search: without a current element take the first one of the level.
        if (!FindElem())
            return false;
    }
    pugi::xml_node n = NextElement(m_main, m_child, name);
    if (!n)
        return false;
    m_child = n;
    return true;
}

bool XmlCursor::IntoElem()
{
    if (!m_main)
        return false;
    m_parent = m_main;
    m_main = m_child;
    m_child = {};
    return true;
}

bool XmlCursor::OutOfElem()
{
    if (m_parent == *m_doc || !m_parent)
        return false;
    m_child = m_main;
    m_main = m_parent;
    m_parent = m_parent.parent();
    return true;
}

void XmlCursor::ResetMainPos()
{
    m_main = {};
    m_child = {};
}

void XmlCursor::ResetChildPos()
{
    m_child = {};
}

std::string XmlCursor::GetTagName() const
{
    return m_main ? std::string(m_main.name()) : std::string();
}

std::string XmlCursor::GetData() const
{
    return TextOf(m_main);
}

std::string XmlCursor::GetChildData() const
{
    return TextOf(m_child);
}

std::string XmlCursor::GetAttrib(std::string_view name) const
{
    if (!m_main)
        return {};
    return FindAttribute(m_main, name).value();
}

std::string XmlCursor::GetChildAttrib(std::string_view name) const
{
    if (!m_child)
        return {};
    return FindAttribute(m_child, name).value();
}

size_t XmlCursor::CountChildElems(std::string_view name) const
{
    size_t n = 0;
    if (m_main) {
        for (pugi::xml_node c = NextElement(m_main, {}, name); c; c = NextElement(m_main, c, name))
            ++n;
    }
    return n;
}

bool XmlCursor::HasAttrib(std::string_view name) const
{
    return m_main && FindAttribute(m_main, name);
}

bool XmlCursor::SetAttrib(std::string_view name, std::string_view value)
{
    if (!m_main)
        return false;
    std::string n(name);
    pugi::xml_attribute a = m_main.attribute(n.c_str());
    if (!a)
        a = m_main.append_attribute(n.c_str());
    return a.set_value(std::string(value).c_str());
}

bool XmlCursor::AddElem(std::string_view name, std::string_view data)
{
    if (m_parent == *m_doc && m_doc->document_element())
        return false; // one root only
    pugi::xml_node n = m_parent.append_child(std::string(name).c_str());
    if (!n)
        return false;
    if (!data.empty())
        n.append_child(pugi::node_pcdata).set_value(std::string(data).c_str());
    m_main = n;
    m_child = {};
    return true;
}

bool XmlCursor::AddChildElem(std::string_view name, std::string_view data)
{
    if (!m_main)
        return false;
    pugi::xml_node n = m_main.append_child(std::string(name).c_str());
    if (!n)
        return false;
    if (!data.empty())
        n.append_child(pugi::node_pcdata).set_value(std::string(data).c_str());
    m_child = n;
    return true;
}

std::string XmlCursor::GetDoc() const
{
    std::ostringstream os;
    m_doc->save(os, "  ", pugi::format_default, pugi::encoding_utf8);
    return os.str();
}

std::string XmlCursor::DeclaredEncoding() const
{
    for (pugi::xml_node n = m_doc->first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_declaration)
            return n.attribute("encoding").value();
    }
    return {};
}

int XmlCursor::Depth() const
{
    // Walked without recursion: a hostile document may nest as deep as its size allows.
    int depth = 0;
    int deepest = 0;
    pugi::xml_node n = m_doc->first_child();
    while (n) {
        if (n.type() == pugi::node_element && n.first_child()) {
            deepest = std::max(deepest, ++depth);
            n = n.first_child();
            continue;
        }
        if (n.type() == pugi::node_element)
            deepest = std::max(deepest, depth + 1);
        while (n && !n.next_sibling()) {
            n = n.parent();
            if (n == *m_doc)
                return deepest;
            --depth;
        }
        if (n)
            n = n.next_sibling();
    }
    return deepest;
}

size_t XmlCursor::ElemNameOffset() const
{
    if (!m_main)
        return std::string_view::npos;
    const ptrdiff_t at = m_main.offset_debug();
    return at < 0 ? std::string_view::npos : static_cast<size_t>(at);
}

namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsName(char c)
{
    return IsXmlSpace(c) || c == '=' || c == '>' || c == '/';
}

// An attribute value that reads back as `value` between quotes `quote`.
std::string EscapeAttrib(std::string_view value, char quote)
{
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            if (c == quote)
                out += quote == '"' ? "&quot;" : "&apos;";
            else
                out.push_back(c);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> SetAttribInText(std::string_view text, size_t nameOffset,
                                           std::string_view name, std::string_view value)
{
    if (nameOffset == 0 || nameOffset >= text.size() || text[nameOffset - 1] != '<')
        return std::nullopt;
    size_t i = nameOffset;
    while (i < text.size() && !EndsName(text[i]))
        ++i;
    const size_t tagNameEnd = i;
    if (tagNameEnd == nameOffset)
        return std::nullopt;
    for (;;) {
        while (i < text.size() && IsXmlSpace(text[i]))
            ++i;
        if (i >= text.size())
            return std::nullopt;
        if (text[i] == '>' || text[i] == '/')
            break; // end of the start tag: the attribute is not there
        const size_t attrStart = i;
        while (i < text.size() && !EndsName(text[i]))
            ++i;
        const std::string_view attrName = text.substr(attrStart, i - attrStart);
        while (i < text.size() && IsXmlSpace(text[i]))
            ++i;
        if (attrName.empty() || i >= text.size() || text[i] != '=')
            return std::nullopt;
        ++i;
        while (i < text.size() && IsXmlSpace(text[i]))
            ++i;
        if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
            return std::nullopt;
        const char quote = text[i++];
        const size_t valueStart = i;
        const size_t valueEnd = text.find(quote, valueStart);
        if (valueEnd == std::string_view::npos)
            return std::nullopt;
        if (attrName == name) {
            std::string out(text.substr(0, valueStart));
            out += EscapeAttrib(value, quote);
            out += text.substr(valueEnd);
            return out;
        }
        i = valueEnd + 1;
    }
    std::string out(text.substr(0, tagNameEnd));
    out += ' ';
    out += name;
    out += "=\"";
    out += EscapeAttrib(value, '"');
    out += '"';
    out += text.substr(tagNameEnd);
    return out;
}
