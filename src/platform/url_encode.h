#pragma once

#include <string>
#include <string_view>

// Percent-encoding of a query value as the service's pages expect it: "+" becomes "%2B", a
// blank stays a blank, every other byte outside "!".."~" and each "&", "#" and "%" becomes "%"
// and two lower-case hexadecimal digits. Left as they are, "#" would end the address at a
// fragment and "%" would be decoded with the two characters after it.
std::string UrlEncodeParam(std::string_view value);

// The blanks of an address as a browser sends them ("%20"), for an HTTP client that takes
// the address literally.
std::string EscapeBlanks(std::string_view url);
