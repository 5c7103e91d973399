#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvdemo {

// One listed security of the simulated market and the parameters of its random walk.
struct Security {
    std::string code;     // six ASCII digits
    int32_t market = 0;   // MARKET_SH or MARKET_SZ
    std::string nameGbk;  // at most 19 bytes, so it fits a code record with its NUL
    uint32_t type = 0;    // ClassifyStock(market, code)
    double basePrice = 0; // previous close of the first simulated day
    double tick = 0.01;   // price step
    double limit = 0.10;  // daily limit as a fraction of the previous close
    double activity = 0;  // chance of a trade per tick
    int32_t lotScale = 1; // largest trade in lots
};

struct UniverseResult {
    std::vector<Security> securities; // sorted by market, then code
    std::string error;                // set when a given codes file could not be used
    int32_t fileRows = 0;             // rows taken from the codes file
    int32_t fileRowsSkipped = 0;      // rows of the codes file that were not usable
};

// The market universe: generated names and codes covering every security class of both
// markets (the composite indices 000001 and 399001 always among them). With a codes file
// (code,market,name,initials, UTF-8, a header line allowed) its rows replace the generated
// A shares and take precedence over generated codes.
UniverseResult BuildUniverse(uint64_t seed, const std::string& codesFile);

// A UTF-8 name as GBK, cut at a character boundary to at most maxBytes.
std::string NameToGbk(const std::string& utf8, size_t maxBytes = 19);

} // namespace qvdemo
