#include "platform/xml_cursor.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/diag_log.h"
#include "platform/gbk.h"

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

namespace {

// The code point of a character reference body ("#123" or "#x7B"); -1 when it is not one.
int64_t ReferencedCodePoint(std::string_view body)
{
    if (body.size() < 2 || body[0] != '#')
        return -1;
    const bool hex = body[1] == 'x';
    const size_t first = hex ? 2 : 1;
    if (first >= body.size())
        return -1;
    int64_t value = 0;
    for (size_t i = first; i < body.size(); ++i) {
        const char c = body[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        // Anything past the last code point is no character; stop growing there.
        value = std::min<int64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    }
    return value;
}

// The GBK bytes of one code point; empty when GBK has no such character.
std::string GbkOf(int64_t cp)
{
    if (cp <= 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {};
    if (cp < 0x80)
        return std::string(1, static_cast<char>(cp));
    std::string utf8;
    AppendUtf8(utf8, static_cast<uint32_t>(cp));
    std::string gbk = Utf8ToGbk(utf8);
    // The converter writes "?" for what it cannot hold; only a round trip tells it apart.
    if (gbk.empty() || GbkToUtf8(gbk) != utf8)
        return {};
    return gbk;
}

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char PredefinedEntity(std::string_view body)
{
    if (body == "lt") return '<';
    if (body == "gt") return '>';
    if (body == "amp") return '&';
    if (body == "quot") return '"';
    if (body == "apos") return '\'';
    return '\0';
}

} // namespace

namespace {

// Decodes `text[0, size)` where it stands and returns the decoded length: every reference is
// at least as long as what it decodes to ("&#N;" is 4 bytes or more, a GBK character at most
// 2), so the writing never overtakes the reading.
size_t DecodeReferencesInPlace(char* text, size_t size, size_t& unmapped)
{
    size_t in = 0;
    size_t out = 0;
    auto copy = [&](size_t n) {
        if (out != in)
            std::memmove(text + out, text + in, n);
        in += n;
        out += n;
    };
    while (in < size) {
        const void* found = std::memchr(text + in, '&', size - in);
        if (found == nullptr) {
            copy(size - in);
            break;
        }
        copy(static_cast<size_t>(static_cast<const char*>(found) - (text + in)));
        // The body runs over the characters a reference may hold; it must end at ';'.
        size_t end = in + 1;
        if (end < size && text[end] == '#')
            ++end;
        while (end < size && IsAsciiAlnum(text[end]))
            ++end;
        if (end >= size || text[end] != ';') {
            copy(1); // not a reference: the '&' stays
            continue;
        }
        const std::string_view body(text + in + 1, end - in - 1);
        std::string decoded;
        if (const char c = PredefinedEntity(body); c != '\0') {
            decoded.assign(1, c);
        } else if (const int64_t cp = ReferencedCodePoint(body); cp >= 0) {
            decoded = GbkOf(cp);
            if (decoded.empty()) {
                decoded = "?";
                ++unmapped;
            }
        } else {
            copy(1);
            continue;
        }
        std::memcpy(text + out, decoded.data(), decoded.size());
        out += decoded.size();
        in = end + 1;
    }
    return out;
}

} // namespace

std::string DecodeGbkReferences(std::string_view raw, size_t& unmapped)
{
    std::string out(raw);
    out.resize(DecodeReferencesInPlace(out.data(), out.size(), unmapped));
    return out;
}

bool LoadGbkDocumentUndecoded(pugi::xml_document& doc, std::string_view text, unsigned options)
{
    // encoding_utf8 keeps every byte as it is; a GBK document is never re-encoded. pugixml
    // would decode references into UTF-8, so they are left as written.
    if (!doc.load_buffer(text.data(), text.size(), options & ~pugi::parse_escapes, pugi::encoding_utf8))
        return false;
    // Checked on the tree as parsed, before any value changes.
    return DeclarationsEndAsWritten(doc, text);
}

const char* DecodeGbkValue(const char* value, size_t& unmapped)
{
    // Values are decoded where the parse left them, as pugixml's own decoding does: they only
    // get shorter. Text embedded in its element (parse_embed_pcdata) is the element's value.
    if (std::strchr(value, '&') != nullptr) {
        char* writable = const_cast<char*>(value);
        writable[DecodeReferencesInPlace(writable, std::strlen(writable), unmapped)] = '\0';
    }
    return value;
}

void EndGbkDocument(size_t unmapped)
{
    if (unmapped > 0)
        DiagLogf("XML document: %zu referenced character(s) that GBK cannot hold read as \"?\".", unmapped);
}

bool LoadGbkDocument(pugi::xml_document& doc, std::string_view text, unsigned options)
{
    if (!LoadGbkDocumentUndecoded(doc, text, options))
        return false;
    if (text.find('&') == std::string_view::npos)
        return true;
    size_t unmapped = 0;
    auto decode = [&unmapped](const char* value) { DecodeGbkValue(value, unmapped); };
    // Walked without recursion: a hostile document may nest as deep as its size allows.
    pugi::xml_node n = doc.first_child();
    while (n) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_element) {
            decode(n.value());
            for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                decode(a.value());
        }
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling())
            n = n.parent();
        if (n)
            n = n.next_sibling();
    }
    EndGbkDocument(unmapped);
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
    const bool loaded = LoadGbkDocument(
        *m_doc, text, pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype);
    m_parent = *m_doc;
    m_main = {};
    m_child = {};
    m_hadDoctype = false;
    if (!loaded || !m_doc->document_element())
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
