#include "popup/pop_msg_parser.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "platform/xml_cursor.h"

namespace {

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
    XmlCursor xml;
    if (!xml.SetDoc(text) || !xml.FindElem() || !EqualsNoCase(xml.GetTagName(), "PopMsg"))
        return false;

    // The cursor's current element is the one whose children are searched: the root, then
    // each Item in turn. A search that finds nothing leaves the position where it was.
    const size_t before = items.size();
    items.reserve(before + xml.CountChildElems());
    auto reject = [&] {
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(before), items.end());
        return false;
    };
    while (xml.FindChildElem("Item")) {
        PopMsgItem& item = items.emplace_back();
        xml.IntoElem();
        if (!xml.FindChildElem("Title"))
            return reject();
        item.Title = xml.GetChildData();
        if (!xml.FindChildElem("Content"))
            return reject();
        item.Content = xml.GetChildData();
        if (xml.FindChildElem("ForMore")) {
            item.ForMore.Text = xml.GetChildData();
            item.ForMore.Url = xml.GetChildAttrib("Url");
        }
        if (xml.FindChildElem("OtherLink")) {
            xml.IntoElem();
            item.OtherLinks.reserve(xml.CountChildElems());
            while (xml.FindChildElem("Link"))
                item.OtherLinks.push_back({xml.GetChildData(), xml.GetChildAttrib("Url")});
            xml.OutOfElem();
        }
        if (xml.FindChildElem("AutoClose")) {
            item.AutoClose = ParseDecimalPrefix(xml.GetChildData());
            item.Timer = ParseDecimalPrefix(xml.GetChildAttrib("Timer"));
        }
        xml.OutOfElem();
    }
    return true;
}
