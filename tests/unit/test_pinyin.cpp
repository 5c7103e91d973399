#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "code_table_data.h"
#include "market/pinyin.h"
#include "platform/gbk.h"
#include "test_paths.h"

namespace {

std::string InitialsOfUtf8(const std::string& utf8Name)
{
    return GetPinyinInitials(Utf8ToGbk(utf8Name));
}

TEST(PinyinInitials, NamesGiveTheirInitials)
{
    struct Case {
        const char* name;
        const char* initials;
    };
    const Case cases[] = {
        {"中国平安", "ZGPA"},
        {"*ST海龙", "STHL"},         // the star is dropped, ASCII capitals pass
        {"*st海龙", "stHL"},         // ASCII small letters stay small
        {"万科Ａ", "WKA"},           // full-width capital
        {"万科ａ", "WKA"},           // full-width small letter comes out as a capital
        {"ａｂｙｚ", "ABYZ"},
        {"ＡＢＹＺ", "ABYZ"},
        {"０１２９", "0129"},        // full-width digits become ASCII digits
        {"宝钢２号", "BG2H"},
        {"TCL科技", "TCLKJ"},
        {"600000", ""},              // ASCII digits are dropped
        {"", ""},
        {" 中 国-平.安 ", "ZGPA"},   // spaces and ASCII punctuation are dropped
        {"（中国）、平安！", "ZGPA"}, // full-width punctuation is dropped
        {"\u5416", ""},              // in the range but without an initial
        {"中\u5416\u5C44\u808F\u80D4国", "ZG"},
        {"一龥", "YY"},              // both ends of the ideograph range
        {"〇αЖ①ⅡⅰΩ", ""},           // letters and numerals of other scripts add nothing
        // Readings that stock names use instead of the customary one.
        {"浦发银行", "PFYH"},
        {"长城汽车", "CCQC"},
        {"厦门钨业", "XMWY"},
        {"西藏天路", "XZTL"},
        {"广晟有色", "GSYS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InitialsOfUtf8(c.name), c.initials) << c.name;
}

TEST(PinyinInitials, InvalidBytesAddNothing)
{
    const std::string zhong = Utf8ToGbk("中");
    const std::string guo = Utf8ToGbk("国");
    EXPECT_EQ(GetPinyinInitials(zhong + "\xFF" + guo), "ZG");
    EXPECT_EQ(GetPinyinInitials(zhong + "\x81"), "Z");  // lead byte cut off at the end
    EXPECT_EQ(GetPinyinInitials(std::string("A\0B", 3)), "AB");
}

TEST(PinyinInitials, LongNamesAreNotCut)
{
    // The widest code-table name (19 bytes) of one-byte letters keeps every letter.
    EXPECT_EQ(GetPinyinInitials("ABCDEFGHIJKLMNOPQRS"), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(InitialsOfUtf8("中国平安中国平安中国平安"), "ZGPAZGPAZGPA");
}

TEST(PinyinInitialTable, EveryIdeographButFourHasALetter)
{
    const char16_t withoutInitial[] = {0x5416, 0x5C44, 0x808F, 0x80D4};
    int noReadingGroup = 0;
    for (char32_t c = 0x4E00; c <= 0x9FA5; ++c) {
        const char letter = PinyinInitialOf(static_cast<char16_t>(c));
        if (std::find(std::begin(withoutInitial), std::end(withoutInitial), c) !=
            std::end(withoutInitial)) {
            EXPECT_EQ(letter, 0) << std::hex << static_cast<unsigned>(c);
            continue;
        }
        ASSERT_TRUE(letter >= 'A' && letter <= 'Z' && letter != 'I' && letter != 'V')
            << "U+" << std::hex << static_cast<unsigned>(c) << " -> " << int(letter);
        if (letter == 'U')
            ++noReadingGroup;
    }
    // No pinyin syllable starts with U: the group holds only characters without a reading.
    EXPECT_GT(noReadingGroup, 0);
    EXPECT_LE(noReadingGroup, 39);
}

TEST(PinyinInitialTable, NothingOutsideTheRange)
{
    for (char16_t c : {char16_t(0), char16_t(u'A'), char16_t(u'z'), char16_t(0x3007),
                       char16_t(0x4DFF), char16_t(0x9FA6), char16_t(0xF92C), char16_t(0xFF21),
                       char16_t(0xFFFD), char16_t(0xFFFF)})
        EXPECT_EQ(PinyinInitialOf(c), 0) << std::hex << static_cast<unsigned>(c);
}

TEST(PinyinAlternatives, OtherReadingsOfACharacter)
{
    struct Case {
        const char* ch;
        char initial;
        const char* others;
    };
    const Case cases[] = {
        {"重", 'Z', "CT"},  // zhòng, chóng; tóng in the great dictionary
        {"行", 'H', "X"},   // háng in stock names, xíng elsewhere
        {"长", 'C', "Z"},   // cháng in stock names, zhǎng elsewhere
        {"会", 'H', "K"},   // kuài: 会稽
        {"阿", 'A', "E"},   // ē: 东阿
        {"厦", 'X', "S"},   // shà: 亚厦
        {"中", 'Z', ""},    // zhōng and zhòng share their letter
        {"国", 'G', ""},
        {"安", 'A', ""},
    };
    for (const Case& c : cases) {
        const char16_t ch = Utf8ToUtf16(c.ch).at(0);
        EXPECT_EQ(PinyinInitialOf(ch), c.initial) << c.ch;
        EXPECT_EQ(PinyinAlternativesOf(ch), c.others) << c.ch;
    }
    // Nothing outside the ideographs, and never the character's own letter or I, U, V.
    for (char16_t c : {char16_t(u'A'), char16_t(0xFF21), char16_t(0x4DFF), char16_t(0x9FA6)})
        EXPECT_EQ(PinyinAlternativesOf(c), "");
    int polyphones = 0;
    for (char32_t c = 0x4E00; c <= 0x9FA5; ++c) {
        const std::string_view others = PinyinAlternativesOf(static_cast<char16_t>(c));
        polyphones += !others.empty();
        for (char letter : others) {
            ASSERT_TRUE(letter >= 'A' && letter <= 'Z' && letter != 'I' && letter != 'U' && letter != 'V')
                << std::hex << static_cast<unsigned>(c);
            ASSERT_NE(letter, PinyinInitialOf(static_cast<char16_t>(c))) << std::hex << static_cast<unsigned>(c);
            ASSERT_EQ(std::count(others.begin(), others.end(), letter), 1) << std::hex << static_cast<unsigned>(c);
        }
    }
    EXPECT_GT(polyphones, 1000);
}

TEST(PinyinAlternatives, NamesReadOtherwise)
{
    struct Case {
        const char* name;
        std::vector<std::string> alternatives;
    };
    const Case cases[] = {
        // One character replaced before two, the leftmost first.
        {"重庆银行", {"CQYH", "TQYH", "ZQYX", "CQYX", "TQYX"}},
        {"永安行", {"YAX"}},
        {"东阿阿胶", {"DEAJ", "DAEJ", "DAAX", "DEEJ", "DEAX", "DAEX", "DEEX"}},
        // Letters that are no ideograph's keep their place; capitals and small ones alike.
        {"*ST重庆", {"STCQ", "STTQ"}},
        {"ａ行b", {"AXb"}},
        {"中国平安", {"ZGBA"}},
        {"中国", {}},
        {"TCL", {}},
        {"600000", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetAlternativeInitials(Utf8ToGbk(c.name)), c.alternatives) << c.name;

    // Both at once give the same as each alone.
    std::vector<std::string> alternatives = {"left over"};
    EXPECT_EQ(GetPinyinInitials(Utf8ToGbk("重庆银行"), &alternatives), "ZQYH");
    EXPECT_EQ(alternatives, GetAlternativeInitials(Utf8ToGbk("重庆银行")));
    EXPECT_EQ(GetPinyinInitials(Utf8ToGbk("重庆银行"), nullptr), "ZQYH");
}

TEST(PinyinAlternatives, ManyPolyphonesStayBounded)
{
    // Nine characters of several readings each would give thousands of strings.
    const std::string name = Utf8ToGbk("重行长重行长重行长");
    const std::string initials = GetPinyinInitials(name);
    ASSERT_EQ(initials, "ZHCZHCZHC");
    const std::vector<std::string> alternatives = GetAlternativeInitials(name);
    ASSERT_EQ(alternatives.size(), kMaxAlternativeInitials);
    for (size_t i = 0; i < alternatives.size(); ++i) {
        // Within the bound only single replacements fit, in order from the left.
        const std::string& a = alternatives[i];
        ASSERT_EQ(a.size(), initials.size());
        size_t changed = 0;
        for (size_t k = 0; k < a.size(); ++k)
            changed += a[k] != initials[k];
        EXPECT_EQ(changed, 1u) << a;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(a, alternatives[j]);
    }
    EXPECT_EQ(alternatives.front(), "CHCZHCZHC");
    EXPECT_EQ(alternatives[1], "THCZHCZHC");
    EXPECT_EQ(alternatives[2], "ZXCZHCZHC");

    // The widest name of the code table: 19 bytes, nine ideographs and a letter.
    const std::string widest = Utf8ToGbk("重重重重重重重重重A");
    ASSERT_EQ(widest.size(), 19u);
    EXPECT_EQ(GetAlternativeInitials(widest).size(), kMaxAlternativeInitials);
}

// --- Agreement with the initials published for the listed A shares ---

struct ListedName {
    std::string name;
    std::string published;
};

std::vector<ListedName> ReadListedNames(const std::filesystem::path& csv)
{
    std::vector<ListedName> rows;
    std::ifstream in(csv);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        // code,market,name,initials
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(line.substr(start, comma - start));
        fields.push_back(line.substr(start));
        if (fields.size() == 4)
            rows.push_back({fields[2], fields[3]});
    }
    return rows;
}

std::string Upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

TEST(PinyinInitials, AgreeWithPublishedInitialsOfListedShares)
{
    const std::string dir = SharedDataDir();
    const std::filesystem::path csv = std::filesystem::path(dir) / "a_shares.csv";
    if (dir.empty() || !std::filesystem::exists(csv))
        GTEST_SKIP() << "no shared a_shares.csv (set QUORVEX_SHARED_DATA)";
    const std::vector<ListedName> rows = ReadListedNames(csv);
    ASSERT_GT(rows.size(), 5000u);

    int compared = 0, agreed = 0, skipped = 0;
    for (const ListedName& row : rows) {
        if (PublishedInitialsDropListingMarks(row.name)) {
            ++skipped;
            continue;
        }
        ++compared;
        const std::string ours = InitialsOfUtf8(row.name);
        if (Upper(ours) == Upper(row.published))
            ++agreed;
        else
            std::printf("miss: %s published %s ours %s\n", row.name.c_str(),
                        row.published.c_str(), ours.c_str());
    }
    const double share = 100.0 * agreed / compared;
    std::printf("pinyin initials: %d of %d names agree (%.2f %%), %d names with listing marks "
                "skipped\n",
                agreed, compared, share, skipped);
    // The skip rule must stay a narrow exception, not a way to hide misses.
    EXPECT_LT(skipped, static_cast<int>(rows.size()) / 100);
    EXPECT_GE(share, 99.5);
    // The stored initials stay as good as they were when the other readings were added: 20
    // of the 5,102 names compared missed then (重庆, 行, 会稽, 东阿, 亚厦 and one published
    // abbreviation of another name).
    EXPECT_LE(compared - agreed, 20);
}

}  // namespace
