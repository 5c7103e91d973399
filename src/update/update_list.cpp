/*
 * Reads the XML update list into plain strings and checks the names and paths that such a list can
 * carry. Parsing copies attributes as written and judges none of them, so a caller must apply the
 * name and path checks, and read numbers and dates, before using the values. The checks work on
 * bytes and do not look at the disk.
 */
#include "update/update_list.h"

#include "platform/xml_cursor.h"

UpdateListParse ParseUpdateList(std::string_view text, UpdateList& out)
{
    // Cleared first, so a failed parse leaves an empty list and not the items of an earlier one.
    out = UpdateList{};
    XmlCursor xml;
    if (!xml.SetDoc(text))
        return UpdateListParse::NotXml;
    if (!xml.FindElem("UpdateItems"))
        return UpdateListParse::NoRoot;
    out.check = xml.GetAttrib("Check");
    out.version = xml.GetAttrib("Version");
    out.date = xml.GetAttrib("Date");
    out.level = xml.GetAttrib("Level");
    out.rate = xml.GetAttrib("Rate");
    out.busyStart = xml.GetAttrib("BusyStart");
    out.busyEnd = xml.GetAttrib("BusyEnd");
    out.expires = xml.GetAttrib("Expires");
    out.serial = xml.GetAttrib("Serial");
    while (xml.FindChildElem("UpdateItem")) {
        xml.IntoElem();
        // The order must match the fields of UpdateFileItem. They are all strings, so a swapped
        // pair would still compile.
        out.items.push_back({xml.GetAttrib("Name"), xml.GetAttrib("URL"), xml.GetAttrib("MD"),
                             xml.GetAttrib("SHA256"), xml.GetAttrib("Size")});
        xml.OutOfElem();
    }
    return UpdateListParse::Ok;
}

bool IsPlainFileName(std::string_view name, const std::vector<std::string>& reserved)
{
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.front() == '-')
        return false;
    for (const char c : name) {
        // Compared as unsigned, so the bytes of UTF-8 names from 0x80 up are not taken for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return false;
        if (std::string_view("\\/\"&|<>^%'`$").find(c) != std::string_view::npos)
            return false;
    }
    for (const std::string& r : reserved) {
        if (name == r)
            return false;
    }
    return true;
}

bool IsInsideProgramFolderPath(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty part comes from a doubled or a trailing slash: for "bin/" the second round
        // starts at 4, the end of the text, and is refused here.
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F || c == '\\')
                return false;
        }
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

std::string LastPathPart(const std::string& address)
{
    // An address ending in "/" gives an empty name, which IsPlainFileName refuses. A query after
    // the name stays part of it.
    const size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}
