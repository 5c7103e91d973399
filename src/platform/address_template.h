#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Expands a printf-style address template without printf: "%%" gives "%", and each "%s" or
// "%d" takes the next value in order (the caller formats numbers). Any other "%" sequence,
// and a conversion with no value left, stays as it stands. Templates are built from texts a
// server may push, so they are never handed to a real printf.
std::string FillAddressTemplate(std::string_view pattern, std::initializer_list<std::string_view> values);
