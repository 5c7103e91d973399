#include "platform/url_encode.h"

std::string UrlEncodeParam(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '+') {
            out += "%2B";
        } else if (b == ' ' || (b >= '!' && b <= '~' && b != '&')) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}
