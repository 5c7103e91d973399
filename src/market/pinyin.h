#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Pinyin initials of a name given in code page 936: one letter per Chinese character,
// full-width letters and digits folded to ASCII (small letters to capitals), ASCII letters
// kept as they are (small stay small), everything else dropped. Empty when nothing is left;
// the code table does not store such a record.
std::string GetPinyinInitials(std::string_view gbkName);

// The initial ('A'..'Z') of an ideograph in U+4E00..U+9FA5, or 0 for every other code unit
// and for the few ideographs that have none.
char PinyinInitialOf(char16_t c);

// The initials of the ideograph's other readings, those that begin with another letter than
// PinyinInitialOf gives, the more customary first; empty for an ideograph of one reading and
// for every other code unit. 重 (Z) gives "CT".
std::string_view PinyinAlternativesOf(char16_t c);

// Most alternative initials a name gets. The lookup matches each of them, so the bound keeps a
// name of many polyphonic characters from costing every search many times a plain name.
inline constexpr size_t kMaxAlternativeInitials = 8;

// The initials of the name read with other readings of its polyphonic characters: the
// GetPinyinInitials letters with one or more ideographs' letters replaced by one of their
// PinyinAlternativesOf letters. Fewest replaced characters first; among those, the leftmost
// characters replaced first, each character's letters in their order. Each string once, never
// the initials themselves, at most kMaxAlternativeInitials. 重庆银行 gives CQYH, TQYH,
// ZQYX, CQYX, TQYX.
std::vector<std::string> GetAlternativeInitials(std::string_view gbkName);

// Both at once, decoding the name once: returns GetPinyinInitials and, when `alternatives` is
// given, replaces its contents with GetAlternativeInitials.
std::string GetPinyinInitials(std::string_view gbkName, std::vector<std::string>* alternatives);
