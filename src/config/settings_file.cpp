/*
 * Turns a settings document into server lists, domains and texts. The text overload parses and
 * hands its cursor to the other one, which walks the root's children in a single forward pass, so
 * the order of the lookups matters. Results gather in a local structure that replaces the caller's
 * only at the end, so a failure leaves the caller's data untouched.
 */
#include "config/settings_file.h"

#include <limits>

#include "platform/xml_cursor.h"

namespace {

// Reads the Item children of the current element (the cursor stands on a server element).
std::vector<ServerItem> ReadServerItems(XmlCursor& xml)
{
    std::vector<ServerItem> items;
    if (!xml.IntoElem())
        return items;
    while (xml.FindElem("Item")) {
        ServerItem item;
        item.address = xml.GetData();
        item.port = ParseDecimalInt32(xml.GetAttrib("Port"));
        items.push_back(std::move(item));
    }
    // Back to the server element's own level, so that the caller's next search runs over its
    // siblings.
    xml.OutOfElem();
    return items;
}

std::vector<ServerItem> ReadOptionalServerList(XmlCursor& xml, std::string_view name)
{
    if (!xml.FindElem(name))
        return {};
    return ReadServerItems(xml);
}

} // namespace

int32_t ParseDecimalInt32(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // One above the int32 maximum, so that -2147483648 still fits. Clamping after each digit keeps
    // the product within int64 however long the text is: "99999999999" gives 2147483647, and with
    // a minus sign -2147483648.
    constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value >= kLimit ? kLimit - 1 : value);
}

SettingsParseResult ParseSettingsDocument(std::string_view text, SettingsFileData* out)
{
    XmlCursor xml;
    if (!xml.SetDoc(text))
        return SettingsParseResult::NotWellFormed;
    return ParseSettingsDocument(xml, out);
}

SettingsParseResult ParseSettingsDocument(XmlCursor& xml, SettingsFileData* out)
{
    if (!xml.FindElem())
        return SettingsParseResult::NotWellFormed;
    if (!EqualsNoCase(xml.GetTagName(), "Settings"))
        return SettingsParseResult::WrongRoot;
    xml.IntoElem();

    SettingsFileData data;
    if (!xml.FindElem("Server"))
        return SettingsParseResult::NoServer;
    data.server = ReadServerItems(xml);
    if (data.server.empty())
        return SettingsParseResult::NoServer;

    data.server1 = ReadOptionalServerList(xml, "Server1");
    // An element that is present but has no Item entries gets the default too.
    if (data.server1.empty())
        data.server1 = data.server;
    data.serverDX = ReadOptionalServerList(xml, "ServerDX");
    if (data.serverDX.empty())
        data.serverDX = data.server;
    data.serverWT = ReadOptionalServerList(xml, "ServerWT");
    // Falls back to serverDX, which must have its own default by now.
    if (data.serverWT.empty())
        data.serverWT = data.serverDX;

    while (xml.FindElem("Domain"))
        data.domain.push_back(xml.GetData());
    while (xml.FindElem("Domain1"))
        data.domain1.push_back(xml.GetData());
    if (data.domain1.empty())
        data.domain1 = data.domain;

    if (xml.FindElem("UpdateList"))
        data.updateList = xml.GetData();
    if (xml.FindElem("UpdateList1"))
        data.updateList1 = xml.GetData();
    if (data.updateList1.empty())
        data.updateList1 = data.updateList;
    // An element that is found replaces the default address, even with an empty text.
    if (xml.FindElem("WebMainUrl"))
        data.webMainUrl = xml.GetData();
    if (xml.FindElem("UpdateBGPic")) {
        data.hasUpdateBGPic = true;
        data.updateBGPic = xml.GetData();
        // Without the attribute the version stays "0".
        if (xml.HasAttrib("Ver"))
            data.pictureVersion = xml.GetAttrib("Ver");
    }

    *out = std::move(data);
    return SettingsParseResult::Ok;
}
