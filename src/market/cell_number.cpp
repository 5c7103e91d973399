#include "market/cell_number.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>

#include <locale.h>
#include <stdlib.h>

namespace {

// Skips blanks and a plus sign, which from_chars does not take.
std::string_view Trimmed(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+' && (i + 1 == text.size() || text[i + 1] != '-'))
        ++i;
    return text.substr(i);
}

// strtod's answer for what from_chars finds out of range (an infinity, a zero or a denormal),
// in the C locale whatever the process uses.
template <typename T>
T ParseOutOfRange(std::string_view text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    if constexpr (std::is_same_v<T, float>)
        return strtof_l(copy.c_str(), nullptr, cLocale);
    else
        return strtod_l(copy.c_str(), nullptr, cLocale);
}

template <typename T>
T ParseFloating(std::string_view text)
{
    text = Trimmed(text);
    T value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec == std::errc::result_out_of_range)
        return ParseOutOfRange<T>(text.substr(0, static_cast<size_t>(res.ptr - text.data())));
    return value;
}

} // namespace

double CellDouble(std::string_view text)
{
    return ParseFloating<double>(text);
}

float CellFloat(std::string_view text)
{
    return ParseFloating<float>(text);
}

int64_t CellInt64(std::string_view text)
{
    text = Trimmed(text);
    int64_t value = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec == std::errc::result_out_of_range)
        value = !text.empty() && text[0] == '-' ? std::numeric_limits<int64_t>::min()
                                                : std::numeric_limits<int64_t>::max();
    return value;
}
