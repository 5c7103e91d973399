/*
 * Copies the pattern character by character and puts the values in where conversions stand.
 */
#include "platform/address_template.h"

std::string FillAddressTemplate(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size() + 64);
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out.push_back(c);
            continue;
        }
        const char conv = pattern[i + 1];
        if (conv == '%') {
            out.push_back('%');
            ++i;
        } else if ((conv == 's' || conv == 'd') && next != values.end()) {
            // The inserted text is not scanned again, so a "%d" inside a value comes out unchanged
            // and takes no further value.
            out.append(*next++);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
