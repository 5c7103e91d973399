#pragma once

#include <string>
#include <string_view>

// Percent-encoding of a value put into a web address's query: "+" becomes "%2B", a blank
// stays a blank, and every other byte outside "!".."~" as well as each "&" becomes "%" and
// two lower-case hexadecimal digits. All other bytes pass unchanged. Works on bytes, so a
// GBK name is encoded byte by byte.
std::string UrlEncodeParam(std::string_view value);
