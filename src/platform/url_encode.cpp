/*
 * Encodes text for use in a web address, byte by byte.
 */
#include "platform/url_encode.h"

std::string UrlEncodeParam(std::string_view value)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Room for the worst case, three characters for each byte.
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (c == '+') {
            out += "%2B";
        } else if (c == ' ' || (c >= '!' && c <= '~' && c != '&' && c != '#' && c != '%')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Existing escapes pass through, so it can follow UrlEncodeParam: "a b&c" becomes "a b%26c" there
// and "a%20b%26c" here.
std::string EscapeBlanks(std::string_view url)
{
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ')
            out += "%20";
        else
            out.push_back(c);
    }
    return out;
}
