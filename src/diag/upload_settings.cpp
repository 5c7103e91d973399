/*
 * Reads and writes the small XML file that says where a dump is uploaded. Reading checks the raw
 * text first, then parses it, then checks the parsed values, because each stage can show control
 * characters the other cannot. A failure sets the error text and yields no settings, except that
 * an unusable port merely leaves the default in place. Writing builds the same elements that
 * reading looks for, so the two must change together.
 */
#include "diag/upload_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>
#include <sstream>

#include <pugixml.hpp>

#include "platform/file_io.h"

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// pugixml's null nodes make a missing element, or a missing root, read as an empty string.
std::string Child(const pugi::xml_node& root, const char* name)
{
    return root.child(name).text().as_string();
}

bool HasControlCharacter(const std::string& value)
{
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A character reference to a control character ("&#13;", "&#x0;"), or to no character at all:
// the parser would turn "&#0;" into an end of text that hides the rest of the value, and it
// counts a longer number around in 32 bits ("&#x100000000;" is "&#0;" to it).
bool RefersToControlCharacter(const std::string& text)
{
    // One past U+10FFFF, the last code point. Even this value times 16 plus 15 fits in 32 bits, so
    // holding `code` here rules out overflow.
    constexpr unsigned long kPastLast = 0x110000;
    // Scans the whole text, whatever element a reference stands in. "&#13;" gives 13 and is
    // refused, "&#65;" gives 65 and passes, and "&#x100000000;" stops at kPastLast and is refused.
    for (size_t pos = text.find("&#"); pos != std::string::npos; pos = text.find("&#", pos + 2)) {
        size_t i = pos + 2;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        i += hex ? 1 : 0;
        unsigned long code = 0;
        size_t digits = 0;
        for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
            const char c = text[i];
            // The loop accepts hex digits, so a decimal number has to end at the first letter
            // here.
            if (!hex && !std::isdigit(static_cast<unsigned char>(c)))
                break;
            const unsigned long digit = std::isdigit(static_cast<unsigned char>(c))
                                            ? static_cast<unsigned long>(c - '0')
                                            : static_cast<unsigned long>(std::tolower(c) - 'a' + 10);
            // Held at the first value past the last code point, so it never wraps.
            code = std::min(code * (hex ? 16 : 10) + digit, kPastLast);
        }
        if (digits > 0 && (code < 0x20 || code == 0x7f || code >= kPastLast))
            return true;
    }
    return false;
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
    // Whatever goes into an FTP command must not end that command early and start another.
    if (text->find('\0') != std::string::npos || RefersToControlCharacter(*text)) {
        *error = path + " holds a control character; no upload";
        return std::nullopt;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(text->data(), text->size())) {
        *error = path + " is not a well-formed XML document";
        return std::nullopt;
    }
    // A well-formed document with another root gets past the parser and ends below as one that
    // names no host.
    const pugi::xml_node root = doc.child("DumpUpload");
    DumpUploadSettings s;
    s.host = Child(root, "Host");
    s.user = Child(root, "User");
    s.password = Child(root, "Password");
    const std::string port = Child(root, "Port");
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be a number from 1 to 65535. "2121" is taken; "21x", " 21", "0", "70000"
    // and an empty text leave the port that DumpUploadSettings starts with.
    if (ec == std::errc() && end == port.data() + port.size() && value > 0 && value <= 65535)
        s.port = static_cast<uint16_t>(value);
    if (s.host.empty()) {
        *error = path + " names no host";
        return std::nullopt;
    }
    // Catches control characters written literally, such as a line break inside the Password
    // element, which the raw check lets through because line breaks between elements are normal.
    // An empty user or password is accepted.
    for (const auto& [name, value] : {std::pair{"Host", &s.host}, {"User", &s.user}, {"Password", &s.password}}) {
        if (HasControlCharacter(*value)) {
            *error = path + ": " + name + " holds a control character; no upload";
            return std::nullopt;
        }
    }
    return s;
}

std::string DumpUploadSettingsDocument(const DumpUploadSettings& settings)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("DumpUpload");
    // pugixml escapes characters such as & and < when saving, so a password containing them reads
    // back unchanged.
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
    // Mode 0600 limits the file to its owner, since it holds the password in plain text.
    return WriteFileAtomically(path, DumpUploadSettingsDocument(settings), 0600);
}
