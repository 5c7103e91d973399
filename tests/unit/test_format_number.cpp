#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "format_number_reference.h"
#include "market/cell_number.h"
#include "market/format_number.h"

namespace {

// The oracle formats with the C library, which follows LC_NUMERIC; the application object
// of the test program may have set it from the environment.
class CNumericLocale {
public:
    CNumericLocale() : m_old(std::setlocale(LC_NUMERIC, nullptr)) { std::setlocale(LC_NUMERIC, "C"); }
    ~CNumericLocale() { std::setlocale(LC_NUMERIC, m_old.c_str()); }

private:
    std::string m_old;
};

} // namespace

TEST(FormatNumber, RoundsHalfAwayFromZeroOnTheSixDecimalText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {12.345, 2, "12.35"},
        {-1.235, 2, "-1.24"},
        {99.6, 0, "100"},     // the carry adds a digit
        {0.004, 2, "0.00"},
        {9.996, 2, "10.00"},
        {-0.004, 2, "-0.00"}, // the sign of a negative value survives
        {-0.0, 2, "-0.00"},
        {-1e-9, 0, "-0"},
        {0.005, 2, "0.01"},
        {-0.005, 2, "-0.01"},
        {2.675, 2, "2.68"},   // 2.67499999... in binary, but "2.675000" as text
        {0.5, 0, "1"},
        {-0.5, 0, "-1"},
        {0.49999999, 0, "1"}, // "0.500000": the six-decimal text decides
        {1234567.0, 0, "1234567"},
        {static_cast<double>(12.345f), 2, "12.35"},
        {1e20, 2, "100000000000000000000.00"},
        {0.0078125, 5, "0.00781"}, // a tie at the sixth decimal goes to the even digit
        {1.5, 6, "1.500000"},      // more decimals than the text has: unchanged
        {1.5, -1, "1.500000"},
        {inf, 2, "inf"},
        {-inf, 0, "-inf"},
        {nan, 2, "nan"},
        {-nan, 2, "-nan"},
    };
    CNumericLocale c;
    for (const auto& k : cases) {
        const std::string want = k.text;
        EXPECT_EQ(FormatNumber(k.value, k.decimals), want) << k.value << " / " << k.decimals;
        EXPECT_EQ(ReferenceFormatNumber(k.value, k.decimals), want) << k.value << " / " << k.decimals;
    }
}

// Values that exercise every branch: the six-decimal rounding (ties included), the digit at
// the cut (values near .005 boundaries), the carry, float prices widened as the table does,
// both signs, subnormals, the largest magnitudes and the non-finite values.
TEST(FormatNumber, MatchesTheTextRuleOnAMillionValues)
{
    CNumericLocale c;
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<uint64_t> bits64;
    std::uniform_int_distribution<uint32_t> bits32;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int64_t> cents(-2000000, 2000000);
    std::uniform_int_distribution<int> ulps(-4, 4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> exp10(-9, 22);
    std::uniform_int_distribution<int> exp2(-20, 70);

    auto nudge = [&](double v) {
        for (int n = ulps(rng); n != 0; n += n > 0 ? -1 : 1)
            v = std::nextafter(v, n > 0 ? HUGE_VAL : -HUGE_VAL);
        return v;
    };

    for (int i = 0; i < 1000000; ++i) {
        double v = 0;
        switch (kind(rng)) {
        case 0: v = std::bit_cast<double>(bits64(rng)); break;                          // any double
        case 1: v = static_cast<double>(std::bit_cast<float>(bits32(rng))); break;     // any float
        case 2: v = static_cast<double>(static_cast<float>(cents(rng) / 100.0)); break; // prices
        case 3: v = nudge((static_cast<double>(cents(rng)) + 0.5) / 100.0); break;     // x.xx5
        case 4: v = static_cast<double>(static_cast<float>((cents(rng) + 0.5) / 100.0)); break;
        case 5: v = nudge(static_cast<double>(cents(rng)) / 2.0); break;               // halves
        case 6: v = std::ldexp(static_cast<double>(cents(rng)), -static_cast<int>(bits32(rng) % 30)); break; // binary ties
        case 7: v = (unit(rng) - 0.5) * std::pow(10.0, exp10(rng)); break;             // magnitudes
        case 8: v = nudge(std::ldexp(1.0, exp2(rng)) * (bits32(rng) & 1 ? -1 : 1)); break; // near 2^53, 2^64
        case 9: v = nudge((static_cast<double>(cents(rng)) * 10 + 5) / 1000000.0); break; // sixth-decimal halves
        }
        for (int decimals : {0, 2}) {
            ASSERT_EQ(FormatNumber(v, decimals), ReferenceFormatNumber(v, decimals))
                << std::hexfloat << v << " / " << decimals;
        }
        if (i % 16 == 0) {
            const int decimals = static_cast<int>(bits32(rng) % 8) - 1;
            ASSERT_EQ(FormatNumber(v, decimals), ReferenceFormatNumber(v, decimals))
                << std::hexfloat << v << " / " << decimals;
        }
    }
}

TEST(FormatNumber, ExtremesAndSpecialsMatchTheTextRule)
{
    CNumericLocale c;
    const double specials[] = {
        0.0, -0.0, std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(), std::ldexp(1.0, 53), std::ldexp(1.0, 53) - 0.5,
        std::ldexp(1.0, 52) + 0.5, std::ldexp(1.0, 48) + 0.125, std::ldexp(1.0, 64),
        std::nextafter(std::ldexp(1.0, 64), 0.0), 9007199254.5, 9007199254740.995, 0.0000005,
        -0.0000005, 0.0000015, 0.0000025, 4.5e15 + 0.5, 1e300, static_cast<double>(std::numeric_limits<float>::max()),
    };
    for (double v : specials)
        for (int decimals = -1; decimals <= 7; ++decimals)
            EXPECT_EQ(FormatNumber(v, decimals), ReferenceFormatNumber(v, decimals))
                << std::hexfloat << v << " / " << decimals;
}

TEST(CellNumber, ReadsCellTextsLikeTheCLibrary)
{
    EXPECT_EQ(CellDouble(""), 0.0);
    EXPECT_EQ(CellDouble("12.35"), 12.35);
    EXPECT_EQ(CellDouble("-0.00"), 0.0);
    EXPECT_EQ(CellDouble("  +7.5x"), 7.5);
    EXPECT_EQ(CellDouble("abc"), 0.0);
    EXPECT_EQ(CellDouble("+-1"), 0.0);
    EXPECT_TRUE(std::isnan(CellDouble("-nan")));
    EXPECT_EQ(CellDouble("-inf"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(CellFloat("9.99"), 9.99f);
    EXPECT_EQ(CellFloat("1e39"), std::numeric_limits<float>::infinity()); // beyond float
    EXPECT_EQ(CellFloat("1e-50"), 0.0f);
    EXPECT_EQ(CellDouble(std::string(400, '9')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(CellInt64(""), 0);
    EXPECT_EQ(CellInt64("123456789012"), 123456789012);
    EXPECT_EQ(CellInt64("-42"), -42);
    EXPECT_EQ(CellInt64("99999999999999999999"), std::numeric_limits<int64_t>::max());
    // What FormatNumber writes reads back as the correctly rounded value of the text.
    EXPECT_EQ(CellFloat(FormatNumber(9.994f, 2)), 9.99f);
}
