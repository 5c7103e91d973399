/*
 * Keeps a desktop autostart entry in step with a setting by reading, writing or deleting one small
 * text file. ApplyAutostart first reads which command the present entry names and touches the file
 * only if that calls for it. The quoting pair turns a path into an Exec argument and back, so that
 * the stored path can be compared with the given one.
 */
#include "login/autostart.h"

#include <cstdlib>
#include <cstdio>

#include "platform/file_io.h"
#include "platform/xml_cursor.h"

std::string AutostartFile()
{
    std::string base;
    // Only an absolute XDG_CONFIG_HOME counts; an empty or relative one falls through to HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
        base = std::string(h) + "/.config";
    else
        base = "/tmp";
    return base + "/autostart/Quorvex.desktop";
}

std::string QuoteExecArgument(const std::string& path)
{
    // Desktop entries quote with double quotes and escape ", `, $ and \ inside them; '%'
    // would start a field code and is doubled.
    std::string out = "\"";
    for (char c : path) {
        // The path /a$b%c becomes "/a\$b%%c", quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out.push_back('\\');
        if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Reverses QuoteExecArgument. In a quoted text the first unescaped quote ends the path, so further
// arguments are dropped; without a closing quote the rest of the text is taken.
std::string UnquoteExecArgument(const std::string& exec)
{
    std::string s = exec;
    if (s.size() >= 2 && s.front() == '"') {
        std::string out;
        for (size_t i = 1; i < s.size(); ++i) {
            char c = s[i];
            if (c == '\\' && i + 1 < s.size()) {
                out.push_back(s[++i]);
            } else if (c == '"') {
                break;
            } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
                out.push_back('%');
                ++i;
            } else {
                out.push_back(c);
            }
        }
        return out;
    }
    // Unquoted: the first word.
    size_t sp = s.find(' ');
    // No escapes are resolved here: /opt/q --min gives /opt/q.
    return sp == std::string::npos ? s : s.substr(0, sp);
}

std::optional<std::string> ReadAutostartCommand()
{
    auto text = ReadFileLimited(AutostartFile(), 64 * 1024);
    if (!text)
        return std::nullopt;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t eol = text->find('\n', pos);
        std::string line = text->substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text->size() : eol + 1;
        // The key must start the line, and the first such line wins whatever group it stands in.
        if (line.rfind("Exec=", 0) == 0)
            return UnquoteExecArgument(line.substr(5));
    }
    // An entry without an Exec line still exists; it names nothing.
    return std::string();
}

bool ApplyAutostart(bool on, const std::string& command)
{
    std::optional<std::string> current = ReadAutostartCommand();
    const std::string file = AutostartFile();
    if (on) {
        // Returning here leaves the existing file as it is, with any other lines it holds.
        if (current && EqualsNoCase(*current, command))
            return true;
        // AutostartFile ends in a fixed "/autostart/" part, so rfind finds a slash.
        std::string dir = file.substr(0, file.rfind('/'));
        if (!MakeFolders(dir, 0700))
            return false;
        std::string entry = "[Desktop Entry]\nType=Application\nName=Quorvex\nExec="
            + QuoteExecArgument(command) + "\nX-GNOME-Autostart-enabled=true\n";
        return WriteFileAtomically(file, entry, 0644);
    }
    if (current && EqualsNoCase(*current, command))
        return std::remove(file.c_str()) == 0;
    return true;
}
