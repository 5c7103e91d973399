#pragma once

#include <cstdint>
#include <string_view>

// Market numbers as stored in the code table.
constexpr int32_t MARKET_SH = 0;
constexpr int32_t MARKET_SZ = 1;

// Security type flags, stored in the code table as signed 32-bit values.
constexpr uint32_t TYPE_STOCK = 0x80000000u;
constexpr uint32_t TYPE_A_SHARE = 0x80200000u;
constexpr uint32_t TYPE_B_SHARE = 0x80100000u;
constexpr uint32_t TYPE_INDEX = 0x00400000u;
constexpr uint32_t TYPE_BOND = 0x40000000u;
constexpr uint32_t TYPE_REPO = 0x20000000u;
constexpr uint32_t TYPE_SH_3 = 0x10000000u;
constexpr uint32_t TYPE_FUND = 0x08000000u;
constexpr uint32_t TYPE_WARRANT = 0x04000000u;
constexpr uint32_t TYPE_SH_7 = 0x02000000u;
constexpr uint32_t TYPE_OTHER = 0x00800000u;

// The type flags of a security from its market text ("SH", "SZ") and code text; 0 for any
// other market.
uint32_t ClassifyStock(std::string_view market, std::string_view code);

// The market number of a market text, or -1.
int32_t MarketNumber(std::string_view market);
