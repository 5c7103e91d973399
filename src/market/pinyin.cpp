#include "market/pinyin.h"

#include "platform/gbk.h"

namespace {

#include "market/pinyin_table.inc"

constexpr char16_t kFirstIdeograph = 0x4E00;
constexpr char16_t kLastIdeograph = 0x9FA5;

static_assert(sizeof(PinyinInitialTable) == kLastIdeograph - kFirstIdeograph + 2,
              "the generated table must cover the ideograph range exactly");

// One code unit's contribution to the initials, or 0 for none.
char InitialOf(char16_t c)
{
    if (c >= kFirstIdeograph && c <= kLastIdeograph)
        return PinyinInitialTable[c - kFirstIdeograph];
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return static_cast<char>(c);
    if (c >= 0xFF10 && c <= 0xFF19)  // full-width digits
        return static_cast<char>(c - 0xFF10 + '0');
    if (c >= 0xFF21 && c <= 0xFF3A)  // full-width capitals
        return static_cast<char>(c - 0xFF21 + 'A');
    if (c >= 0xFF41 && c <= 0xFF5A)  // full-width small letters, typed as capitals
        return static_cast<char>(c - 0xFF41 + 'A');
    return 0;
}

}  // namespace

char PinyinInitialOf(char16_t c)
{
    if (c < kFirstIdeograph || c > kLastIdeograph)
        return 0;
    return PinyinInitialTable[c - kFirstIdeograph];
}

std::string GetPinyinInitials(std::string_view gbkName)
{
    const std::u16string wide = GbkToUtf16(gbkName);
    std::string initials;
    initials.reserve(wide.size());
    for (char16_t c : wide) {
        if (const char letter = InitialOf(c))
            initials.push_back(letter);
    }
    return initials;
}
