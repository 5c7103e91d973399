#include "popup/pop_msg_parser.h"

#include <algorithm>
#include <iterator>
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
    std::vector<PopMsgItem> parsed;
    while (xml.FindChildElem("Item")) {
        PopMsgItem item;
        xml.IntoElem();
        if (!xml.FindChildElem("Title"))
            return false;
        item.Title = xml.GetChildData();
        if (!xml.FindChildElem("Content"))
            return false;
        item.Content = xml.GetChildData();
        if (xml.FindChildElem("ForMore")) {
            xml.IntoElem();
            item.ForMore.Text = xml.GetData();
            item.ForMore.Url = xml.GetAttrib("Url");
            xml.OutOfElem();
        }
        if (xml.FindChildElem("OtherLink")) {
            xml.IntoElem();
            while (xml.FindChildElem("Link")) {
                xml.IntoElem();
                item.OtherLinks.push_back({xml.GetData(), xml.GetAttrib("Url")});
                xml.OutOfElem();
            }
            xml.OutOfElem();
        }
        if (xml.FindChildElem("AutoClose")) {
            xml.IntoElem();
            item.AutoClose = ParseDecimalPrefix(xml.GetData());
            item.Timer = ParseDecimalPrefix(xml.GetAttrib("Timer"));
            xml.OutOfElem();
        }
        parsed.push_back(std::move(item));
        xml.OutOfElem();
    }
    items.insert(items.end(), std::make_move_iterator(parsed.begin()),
                 std::make_move_iterator(parsed.end()));
    return true;
}
