#pragma once

#include <string>
#include <string_view>

// Pinyin initials of a name given in code page 936: one letter per Chinese character,
// full-width letters and digits folded to ASCII (small letters to capitals), ASCII letters
// kept as they are (small stay small), everything else dropped. Empty when nothing is left;
// the code table does not store such a record.
std::string GetPinyinInitials(std::string_view gbkName);

// The initial ('A'..'Z') of an ideograph in U+4E00..U+9FA5, or 0 for every other code unit
// and for the few ideographs that have none.
char PinyinInitialOf(char16_t c);
