#pragma once

#include <cstdint>
#include <string_view>

// Reading a quote cell back as a number. A cell is a decimal text; an empty cell, or text that
// does not begin with a number, reads as 0. Leading blanks and a '+' are allowed, anything
// after the number is ignored, and the result never depends on the process locale. The float
// and double forms are correctly rounded (as strtof and strtod); "inf" and "nan" read as such.

double CellDouble(std::string_view text);
float CellFloat(std::string_view text);
int64_t CellInt64(std::string_view text); // out of range: the nearest limit
