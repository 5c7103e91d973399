#include "popup/pop_msg_parser.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include <pugixml.hpp>

#include "platform/xml_cursor.h"

namespace {

// The children of an Item the parser looks for.
enum class ChildKind { Other, Title, Content, ForMore, OtherLink, AutoClose };

// Names compared inline: a document of a thousand items asks tens of thousands of times.
bool NameIs(const char* name, std::string_view expected)
{
    for (char c : expected) {
        if (*name++ != c)
            return false;
    }
    return *name == '\0';
}

ChildKind KindOf(const char* name)
{
    // Told apart by the first letter, so most children cost one comparison.
    switch (name[0]) {
    case 'T': return NameIs(name, "Title") ? ChildKind::Title : ChildKind::Other;
    case 'C': return NameIs(name, "Content") ? ChildKind::Content : ChildKind::Other;
    case 'F': return NameIs(name, "ForMore") ? ChildKind::ForMore : ChildKind::Other;
    case 'O': return NameIs(name, "OtherLink") ? ChildKind::OtherLink : ChildKind::Other;
    case 'A': return NameIs(name, "AutoClose") ? ChildKind::AutoClose : ChildKind::Other;
    default: return ChildKind::Other;
    }
}

// The first element child named `name` after `after` (from the first child when null). Below
// the root only elements have names (text has none; comments and instructions are not kept),
// so the name alone tells an element.
pugi::xml_node NextNamed(const pugi::xml_node& parent, const pugi::xml_node& after, std::string_view name)
{
    for (pugi::xml_node n = after ? after.next_sibling() : parent.first_child(); n; n = n.next_sibling()) {
        if (NameIs(n.name(), name))
            return n;
    }
    return {};
}

const char* AttributeValue(const pugi::xml_node& n, std::string_view name)
{
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (NameIs(a.name(), name))
            return a.value();
    }
    return "";
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

int32_t ParseDecimalPrefix(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < kLimit)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        return static_cast<int32_t>(-std::min(value, kLimit));
    return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

bool ParsePopMsgDocument(std::string_view text, std::vector<PopMsgItem>& items)
{
    // Walks the parsed tree directly rather than through the forward-only cursor: a pushed
    // document may hold a thousand items, and the cursor's copies of every name and text
    // cost more than the parse itself. The search rules are the cursor's: children are
    // searched forward from the one found last, names compare with case (the root's without).
    pugi::xml_document doc;
    // Only the values read are decoded, each once, as they are read: decoding the whole tree
    // first would cost a walk over every node of a thousand items.
    if (!LoadGbkDocumentUndecoded(doc, text,
                                  pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                      pugi::parse_embed_pcdata))
        return false;
    size_t unmapped = 0;
    const auto value = [&unmapped](const char* v) { return DecodeGbkValue(v, unmapped); };
    // An element's text as child_value() finds it; a CDATA section is text as written, as the
    // other readers of GBK documents take it.
    const auto elementText = [&value](const pugi::xml_node& n) -> const char* {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_cdata)
                return c.value();
            if (c.type() == pugi::node_pcdata)
                break;
        }
        return value(n.child_value());
    };
    // pugixml accepts several top-level elements; a well-formed document has one.
    pugi::xml_node root;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        if (root)
            return false;
        root = n;
    }
    if (!root || !EqualsNoCase(root.name(), "PopMsg"))
        return false;

    size_t children = 0;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling())
        ++children;
    const size_t before = items.size();
    items.reserve(before + children);
    // Each Item's children are named once; the forward searches then compare kinds.
    std::vector<std::pair<ChildKind, pugi::xml_node>> kids;
    std::vector<std::pair<std::string_view, std::string_view>> links;
    auto find = [&kids](ChildKind kind, size_t from) {
        while (from < kids.size() && kids[from].first != kind)
            ++from;
        return from;
    };
    for (pugi::xml_node itemNode = root.first_child(); itemNode; itemNode = itemNode.next_sibling()) {
        if (!NameIs(itemNode.name(), "Item"))
            continue;
        kids.clear();
        for (pugi::xml_node c = itemNode.first_child(); c; c = c.next_sibling()) {
            if (const ChildKind kind = KindOf(c.name()); kind != ChildKind::Other)
                kids.emplace_back(kind, c);
        }
        const size_t title = find(ChildKind::Title, 0);
        const size_t content = title < kids.size() ? find(ChildKind::Content, title + 1) : kids.size();
        if (content == kids.size()) {
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(before), items.end());
            return false;
        }
        PopMsgItem& item = items.emplace_back();
        item.Title = elementText(kids[title].second);
        item.Content = elementText(kids[content].second);
        size_t at = content;
        if (const size_t forMore = find(ChildKind::ForMore, at + 1); forMore < kids.size()) {
            const pugi::xml_node n = kids[forMore].second;
            item.ForMore.Text = elementText(n);
            item.ForMore.Url = value(AttributeValue(n, "Url"));
            at = forMore;
        }
        if (const size_t otherLink = find(ChildKind::OtherLink, at + 1); otherLink < kids.size()) {
            const pugi::xml_node n = kids[otherLink].second;
            links.clear();
            size_t bytes = 0;
            for (pugi::xml_node link = NextNamed(n, {}, "Link"); link; link = NextNamed(n, link, "Link")) {
                const std::string_view text = elementText(link);
                const std::string_view url = value(AttributeValue(link, "Url"));
                links.push_back({text, url});
                bytes += text.size() + url.size();
            }
            item.OtherLinks.Reserve(links.size(), bytes);
            for (const auto& [text, url] : links)
                item.OtherLinks.Append(text, url);
            at = otherLink;
        }
        if (const size_t autoClose = find(ChildKind::AutoClose, at + 1); autoClose < kids.size()) {
            const pugi::xml_node n = kids[autoClose].second;
            item.AutoClose = ParseDecimalPrefix(elementText(n));
            item.Timer = ParseDecimalPrefix(value(AttributeValue(n, "Timer")));
        }
    }
    EndGbkDocument(unmapped);
    return true;
}
