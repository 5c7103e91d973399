#include "diag/upload_settings.h"

#include <charconv>
#include <sstream>

#include <pugixml.hpp>

#include "platform/file_io.h"

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

std::string Child(const pugi::xml_node& root, const char* name)
{
    return root.child(name).text().as_string();
}

} // namespace

std::optional<DumpUploadSettings> ReadDumpUploadSettings(const std::string& path, std::string* error)
{
    int readError = 0;
    std::optional<std::string> text = ReadFileLimited(path, kMaxFileBytes, &readError);
    if (!text) {
        *error = "cannot read " + path + " (error " + std::to_string(readError) + ")";
        return std::nullopt;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) {
        *error = path + " is not a well-formed XML document";
        return std::nullopt;
    }
    const pugi::xml_node root = doc.child("DumpUpload");
    DumpUploadSettings s;
    s.host = Child(root, "Host");
    s.user = Child(root, "User");
    s.password = Child(root, "Password");
    const std::string port = Child(root, "Port");
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535)
        s.port = static_cast<uint16_t>(value);
    if (s.host.empty()) {
        *error = path + " names no host";
        return std::nullopt;
    }
    return s;
}

std::string DumpUploadSettingsDocument(const DumpUploadSettings& settings)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("DumpUpload");
    root.append_child("Host").text().set(settings.host.c_str());
    root.append_child("Port").text().set(static_cast<unsigned>(settings.port));
    root.append_child("User").text().set(settings.user.c_str());
    root.append_child("Password").text().set(settings.password.c_str());
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

bool WriteDumpUploadSettings(const std::string& path, const DumpUploadSettings& settings)
{
    return WriteFileAtomically(path, DumpUploadSettingsDocument(settings), 0600);
}
