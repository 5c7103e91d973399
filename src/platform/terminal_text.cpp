/*
 * Copies text byte by byte and writes control characters out as visible hexadecimal text.
 */
#include "platform/terminal_text.h"

#include <cstdio>

namespace {

void AppendEscaped(std::string& out, unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
}

} // namespace

std::string TerminalSafe(std::string_view text, bool keepNewlines)
{
    std::string out;
    out.reserve(text.size());
    // The index lets the C1 case consume two bytes at once: C2 9B comes out as "\x9b", with the C2
    // dropped.
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since a negative char from 0x80 up would pass the test for values below 0x20.
        const auto u = static_cast<unsigned char>(text[i]);
        if (u == '\n' && keepNewlines) {
            out.push_back('\n');
        } else if (u < 0x20 || u == 0x7F) {
            AppendEscaped(out, u);
        } else if (u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: a terminal that reads UTF-8 may take these as C1 controls (CSI).
            AppendEscaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out.push_back(static_cast<char>(u));
        }
    }
    return out;
}
