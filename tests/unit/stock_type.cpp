#include <gtest/gtest.h>

#include <string>

#include "market/stock_type.h"

TEST(ClassifyStock, EveryClassOfBothMarkets)
{
    struct Case {
        const char* market;
        const char* code;
        uint32_t type;
    } cases[] = {
        // Shanghai, by first digit.
        {"SH", "000300", TYPE_INDEX},
        {"SH", "000001", TYPE_INDEX},
        {"SH", "010107", TYPE_BOND},  // 0 not followed by 00
        {"SH", "001234", TYPE_BOND},
        {"SH", "122000", TYPE_BOND},
        {"SH", "204001", TYPE_REPO},
        {"SH", "310001", TYPE_SH_3},
        {"SH", "400001", TYPE_OTHER},
        {"SH", "510050", TYPE_FUND},
        {"SH", "580001", TYPE_WARRANT},
        {"SH", "582001", TYPE_WARRANT},
        {"SH", "581001", TYPE_FUND},
        {"SH", "600000", TYPE_A_SHARE},
        {"SH", "688001", TYPE_A_SHARE},
        {"SH", "730001", TYPE_SH_7},
        {"SH", "800001", TYPE_OTHER},
        {"SH", "900901", TYPE_B_SHARE},
        {"SH", "901001", TYPE_OTHER},
        // Shenzhen, tests within a digit in their order.
        {"SZ", "000001", TYPE_A_SHARE},
        {"SZ", "002594", TYPE_A_SHARE},
        {"SZ", "030001", TYPE_WARRANT},
        {"SZ", "080001", TYPE_WARRANT},
        {"SZ", "010001", TYPE_OTHER},
        {"SZ", "150001", TYPE_FUND},
        {"SZ", "160001", TYPE_FUND},
        {"SZ", "184688", TYPE_FUND},
        {"SZ", "100001", TYPE_BOND},
        {"SZ", "112001", TYPE_BOND},
        {"SZ", "125001", TYPE_BOND},
        {"SZ", "131810", TYPE_REPO},
        {"SZ", "140001", TYPE_OTHER},
        {"SZ", "200002", TYPE_B_SHARE},
        {"SZ", "280001", TYPE_WARRANT},
        {"SZ", "210001", TYPE_OTHER},
        {"SZ", "399001", TYPE_INDEX},
        {"SZ", "300001", TYPE_A_SHARE},
        {"SZ", "310001", TYPE_OTHER},
        {"SZ", "400001", TYPE_OTHER},
        {"SZ", "900001", TYPE_OTHER},
        // A first character that is not a digit counts as 0; short codes compare as text.
        {"SH", "X00300", TYPE_BOND},
        {"SH", "", TYPE_BOND},
        {"SH", "5", TYPE_FUND},
        {"SH", "58", TYPE_FUND},
        {"SZ", "", TYPE_OTHER},
        {"SZ", "A00001", TYPE_OTHER},
        {"SZ", "0", TYPE_OTHER},
        // Any other market, and market texts compare exactly.
        {"HK", "600000", 0},
        {"HK", "000001", 0},
        {"sh", "600000", 0},
        {"", "600000", 0},
        {"SHX", "600000", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyStock(c.market, c.code), c.type) << c.market << " " << c.code;
}

TEST(ClassifyStock, FlagValuesAsStored)
{
    // The stored column is a signed 32-bit integer; the quote list filters A shares by
    // testing all bits of the A-share value.
    EXPECT_EQ(static_cast<int32_t>(TYPE_A_SHARE), -2145386496);
    EXPECT_EQ(static_cast<int32_t>(TYPE_B_SHARE), -2146435072);
    const int32_t stored = static_cast<int32_t>(ClassifyStock("SZ", "300001"));
    EXPECT_EQ(static_cast<uint32_t>(stored) & TYPE_A_SHARE, TYPE_A_SHARE);
    EXPECT_NE(static_cast<uint32_t>(static_cast<int32_t>(ClassifyStock("SH", "900901")))
                  & TYPE_A_SHARE,
              TYPE_A_SHARE);
    EXPECT_EQ(MarketNumber("SH"), MARKET_SH);
    EXPECT_EQ(MarketNumber("SZ"), MARKET_SZ);
    EXPECT_EQ(MarketNumber("HK"), -1);
}
