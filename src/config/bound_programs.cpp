#include "config/bound_programs.h"

#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/shell_open.h"
#include "platform/xml_cursor.h"

namespace {

// Escapes markup characters; control characters become character references so that a line
// break in a path survives attribute-value normalisation. Bytes from 0x80 up (GBK) pass as
// they are.
void AppendEscaped(std::string& out, std::string_view text, bool attribute)
{
    // The reader drops element text made only of blanks, so such a name keeps its blanks as
    // references.
    const bool allBlank = !attribute && text.find_first_not_of(' ') == std::string_view::npos;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case ' ':
            out += allBlank ? "&#32;" : " ";
            break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            if (attribute)
                out += "&quot;";
            else
                out.push_back(ch);
            break;
        default:
            if (c < 0x20) {
                out += "&#";
                out += std::to_string(c);
                out.push_back(';');
            } else {
                out.push_back(ch);
            }
        }
    }
}

} // namespace

BoundProgramList ParseBoundPrograms(std::string_view text)
{
    BoundProgramList programs;
    XmlCursor xml;
    if (!xml.SetDoc(text) || !xml.FindElem() || xml.GetTagName() != "OutSoft")
        return programs;
    xml.IntoElem();
    while (xml.FindElem("Item"))
        programs.push_back({xml.GetData(), xml.GetAttrib("Path")});
    return programs;
}

std::string FormatBoundPrograms(const BoundProgramList& programs)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    if (programs.empty())
        return out + "<OutSoft/>\r\n";
    out += "<OutSoft>\r\n";
    for (const BoundProgram& p : programs) {
        out += "<Item Path=\"";
        AppendEscaped(out, p.path, true);
        out += "\">";
        AppendEscaped(out, p.name, false);
        out += "</Item>\r\n";
    }
    out += "</OutSoft>\r\n";
    return out;
}

BoundProgramList LoadBoundPrograms(const std::string& filePath)
{
    auto text = ReadFileLimited(filePath, kMaxBoundProgramsFileBytes);
    if (!text)
        return {};
    return ParseBoundPrograms(*text);
}

bool SaveBoundPrograms(const std::string& filePath, const BoundProgramList& programs)
{
    return WriteFileAtomically(filePath, FormatBoundPrograms(programs));
}

std::string BoundProgramsFilePath()
{
    return ProgramFile("OutSoft.xml");
}

std::vector<std::string> BoundProgramMenuTexts(const BoundProgramList& programs)
{
    std::vector<std::string> texts;
    for (const BoundProgram& p : programs) {
        if (texts.size() == kMaxBoundProgramMenuItems)
            break;
        // A byte cut inside a double-byte character would show a broken last character.
        texts.emplace_back(CutGbk(p.name, kMaxBoundProgramMenuBytes));
    }
    return texts;
}

bool LaunchBoundProgram(const BoundProgramList& programs, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= programs.size())
        return false;
    // Stored in GBK; the file system's names are UTF-8.
    return ShellOpenPath(GbkToUtf8(programs[static_cast<size_t>(index)].path));
}
