#include "market/pinyin.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/gbk.h"

namespace {

#include "market/pinyin_table.inc"
#include "market/pinyin_alternatives.inc"

constexpr char16_t kFirstIdeograph = 0x4E00;
constexpr char16_t kLastIdeograph = 0x9FA5;

static_assert(sizeof(PinyinInitialTable) == kLastIdeograph - kFirstIdeograph + 2,
              "the generated table must cover the ideograph range exactly");

constexpr bool AlternativesSorted()
{
    for (size_t i = 1; i < std::size(PinyinAlternativeTable); ++i)
        if (PinyinAlternativeTable[i - 1].ideograph >= PinyinAlternativeTable[i].ideograph)
            return false;
    return true;
}
static_assert(AlternativesSorted(), "the other readings are listed in code order");

// Per ideograph, 1 + its entry in PinyinAlternativeTable, or 0: the code-table update looks up
// every character of thousands of names.
constexpr auto BuildAlternativeIndex()
{
    static_assert(std::size(PinyinAlternativeTable) < 0xFFFF);
    std::array<uint16_t, kLastIdeograph - kFirstIdeograph + 1> index{};
    for (size_t i = 0; i < std::size(PinyinAlternativeTable); ++i)
        index[PinyinAlternativeTable[i].ideograph - kFirstIdeograph] = static_cast<uint16_t>(i + 1);
    return index;
}
constexpr auto kAlternativeIndex = BuildAlternativeIndex();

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

// A letter of the initials that other readings may replace.
struct Polyphone {
    size_t at;  // index into the initials
    std::string_view letters;
};

// Appends the variants of `initials` with `changes` of the polyphones replaced, in the
// documented order, until `out` holds `limit` strings. The letters of each polyphone differ
// from its own letter and from each other, so every variant is new.
void AppendVariants(const std::string& initials, const std::vector<Polyphone>& poly,
                    size_t changes, size_t limit, std::vector<std::string>& out)
{
    std::array<size_t, kMaxAlternativeInitials> chosen{};  // indexes into poly, ascending
    std::array<size_t, kMaxAlternativeInitials> letter{};  // index into each chosen's letters
    const size_t k = poly.size();
    for (size_t i = 0; i < changes; ++i)
        chosen[i] = i;
    while (true) {
        // Every letter choice for this set of polyphones, the last one turning fastest.
        std::fill(letter.begin(), letter.begin() + static_cast<ptrdiff_t>(changes), size_t{0});
        while (true) {
            if (out.size() >= limit)
                return;
            std::string variant = initials;
            for (size_t i = 0; i < changes; ++i)
                variant[poly[chosen[i]].at] = poly[chosen[i]].letters[letter[i]];
            out.push_back(std::move(variant));
            size_t i = changes;
            while (i > 0 && ++letter[i - 1] == poly[chosen[i - 1]].letters.size())
                letter[--i] = 0;
            if (i == 0)
                break;
        }
        // The next set of `changes` polyphones, in lexicographic order.
        size_t i = changes;
        while (i > 0 && chosen[i - 1] == k - changes + (i - 1))
            --i;
        if (i == 0)
            return;
        ++chosen[i - 1];
        for (size_t j = i; j < changes; ++j)
            chosen[j] = chosen[j - 1] + 1;
    }
}

std::string InitialsOf(const std::u16string& wide, std::vector<std::string>* alternatives)
{
    std::string initials;
    initials.reserve(wide.size());
    std::vector<Polyphone> poly;
    for (char16_t c : wide) {
        const char letter = InitialOf(c);
        if (letter == 0)
            continue;
        if (alternatives != nullptr) {
            if (std::string_view other = PinyinAlternativesOf(c); !other.empty())
                poly.push_back({initials.size(), other});
        }
        initials.push_back(letter);
    }
    if (alternatives != nullptr) {
        alternatives->clear();
        // More changes than the bound allows strings would never be reached.
        const size_t most = std::min(poly.size(), kMaxAlternativeInitials);
        for (size_t changes = 1; changes <= most && alternatives->size() < kMaxAlternativeInitials;
             ++changes)
            AppendVariants(initials, poly, changes, kMaxAlternativeInitials, *alternatives);
    }
    return initials;
}

}  // namespace

char PinyinInitialOf(char16_t c)
{
    if (c < kFirstIdeograph || c > kLastIdeograph)
        return 0;
    return PinyinInitialTable[c - kFirstIdeograph];
}

std::string_view PinyinAlternativesOf(char16_t c)
{
    if (c < kFirstIdeograph || c > kLastIdeograph)
        return {};
    const uint16_t entry = kAlternativeIndex[c - kFirstIdeograph];
    if (entry == 0)
        return {};
    return PinyinAlternativeTable[entry - 1].letters;
}

std::string GetPinyinInitials(std::string_view gbkName)
{
    return InitialsOf(GbkToUtf16(gbkName), nullptr);
}

std::vector<std::string> GetAlternativeInitials(std::string_view gbkName)
{
    std::vector<std::string> alternatives;
    InitialsOf(GbkToUtf16(gbkName), &alternatives);
    return alternatives;
}

std::string GetPinyinInitials(std::string_view gbkName, std::vector<std::string>* alternatives)
{
    return InitialsOf(GbkToUtf16(gbkName), alternatives);
}
