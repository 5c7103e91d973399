// The pushed settings document through the apply step and the Settings.xml round trip. A
// refused push leaves the file as it was; an accepted one is stored byte for byte except for
// the picture version, and the next start reads from the file exactly what the push held,
// with the local picture version on the UpdateBGPic element it reads.

#include <cstdlib>
#include <memory>
#include <string>

#include "config/settings.h"
#include "config/settings_file.h"
#include "fuzz_support.h"
#include "platform/file_io.h"
#include "platform/xml_cursor.h"

namespace {

constexpr const char* kLocal = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<Settings><Server>"
                               "<Item Port=\"8000\">local</Item></Server><Domain>http://d/</Domain>"
                               "<UpdateBGPic Ver=\"5\">http://p/a.bmp</UpdateBGPic></Settings>\n";

std::string SettingsPath()
{
    return FuzzFolder() + "/Settings.xml";
}

CSettings& Local()
{
    static CSettings* settings = [] {
        setenv("QUORVEX_PROGRAM_DIR", FuzzFolder().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FuzzFolder() + "/cfg").c_str(), 1);
        FUZZ_CHECK(WriteFileAtomically(SettingsPath(), kLocal));
        auto* s = new CSettings();
        FUZZ_CHECK(s->Load());
        FUZZ_CHECK(s->PictureVersion() == "5");
        return s;
    }();
    return *settings;
}

bool SameServers(const std::vector<ServerItem>& a, const std::vector<ServerItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].address != b[i].address || a[i].port != b[i].port)
            return false;
    return true;
}

// The '>' that ends the start tag whose name begins at `at` (quotes respected).
size_t StartTagEnd(std::string_view text, size_t at)
{
    char quote = 0;
    for (size_t i = at; i < text.size(); ++i) {
        if (quote != 0) {
            if (text[i] == quote)
                quote = 0;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        } else if (text[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSettings& settings = Local();
    const std::string_view text = AsText(data, size);
    const std::string before = ReadFileLimited(SettingsPath(), 8u << 20).value_or("");
    const bool applied = settings.ApplyServerSettings(text);
    const std::string after = ReadFileLimited(SettingsPath(), 8u << 20).value_or("");
    if (!applied) {
        FUZZ_CHECK(after == before);
        return 0;
    }

    SettingsFileData pushed, stored;
    FUZZ_CHECK(ParseSettingsDocument(text, &pushed) == SettingsParseResult::Ok);
    FUZZ_CHECK(ParseSettingsDocument(after, &stored) == SettingsParseResult::Ok);
    FUZZ_CHECK(SameServers(pushed.server, stored.server) && SameServers(pushed.server1, stored.server1));
    FUZZ_CHECK(SameServers(pushed.serverDX, stored.serverDX) && SameServers(pushed.serverWT, stored.serverWT));
    FUZZ_CHECK(pushed.domain == stored.domain && pushed.domain1 == stored.domain1);
    FUZZ_CHECK(pushed.updateList == stored.updateList && pushed.updateList1 == stored.updateList1);
    FUZZ_CHECK(pushed.webMainUrl == stored.webMainUrl && pushed.updateBGPic == stored.updateBGPic);
    FUZZ_CHECK(pushed.hasUpdateBGPic == stored.hasUpdateBGPic);
    if (!pushed.hasUpdateBGPic) {
        FUZZ_CHECK(after == text);
        return 0;
    }
    FUZZ_CHECK(stored.pictureVersion == "5");
    // The server's version is that of the element the reader takes.
    XmlCursor xml;
    FUZZ_CHECK(xml.SetDoc(text));
    SettingsFileData again;
    FUZZ_CHECK(ParseSettingsDocument(xml, &again) == SettingsParseResult::Ok && again.hasUpdateBGPic);
    FUZZ_CHECK(settings.ServerPictureVersion() == xml.GetAttrib("Ver"));
    // Only the start tag of that element changed.
    const size_t at = xml.ElemNameOffset();
    FUZZ_CHECK(after.compare(0, at, text.substr(0, at)) == 0);
    const size_t tagEnd = StartTagEnd(text, at);
    FUZZ_CHECK(tagEnd != std::string_view::npos);
    const std::string_view tail = text.substr(tagEnd);
    FUZZ_CHECK(after.size() >= tail.size() && after.compare(after.size() - tail.size(), tail.size(), tail) == 0);
    return 0;
}
