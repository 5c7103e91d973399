// The other XML the client reads: OutSoft.xml (the bound programs) and any document through
// the forward-only cursor. A list read from any text is written and read back unchanged, and
// the cursor's walk, depth and attribute writer hold on anything that parses.

#include <string>

#include "config/bound_programs.h"
#include "fuzz_support.h"
#include "platform/xml_cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = AsText(data, size);

    const BoundProgramList programs = ParseBoundPrograms(text);
    FUZZ_CHECK(ParseBoundPrograms(FormatBoundPrograms(programs)) == programs);

    XmlCursor xml;
    if (!xml.SetDoc(text))
        return 0;
    // Every element of the first two levels is reached and each start tag can be stamped so
    // that the attribute reads back.
    FUZZ_CHECK(xml.FindElem());
    FUZZ_CHECK(xml.Depth() >= 1);
    const size_t at = xml.ElemNameOffset();
    FUZZ_CHECK(at != std::string::npos && text.substr(at, xml.GetTagName().size()) == xml.GetTagName());
    std::string value = std::string(text.substr(0, 8)) + "&<\"'\t\r\n";
    std::erase(value, '\0'); // an attribute value cannot hold one
    const auto stamped = SetAttribInText(text, at, "Stamp", value);
    FUZZ_CHECK(stamped.has_value());
    XmlCursor again;
    FUZZ_CHECK(again.SetDoc(*stamped));
    FUZZ_CHECK(again.FindElem() && again.GetTagName() == xml.GetTagName());
    FUZZ_CHECK(again.GetAttrib("Stamp") == value);
    xml.IntoElem();
    while (xml.FindElem()) {
        xml.GetData();
        xml.GetAttrib("Path");
        while (xml.FindChildElem())
            xml.GetChildData();
    }
    return 0;
}
