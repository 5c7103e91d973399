/*
 * Sorts a security into type flags by the leading digits of its code, with separate rules for
 * Shanghai and Shenzhen. ClassifyStock turns the first character into a digit and hands it with
 * the code to the rules of the market. Market texts must match "SH" or "SZ" exactly, in capitals.
 */
#include "market/stock_type.h"

namespace {

bool Starts(std::string_view code, std::string_view prefix)
{
    // substr shortens itself to what is there, so a code shorter than the prefix compares unequal
    // instead of throwing.
    return code.substr(0, prefix.size()) == prefix;
}

uint32_t ClassifyShanghai(std::string_view c, int first)
{
    switch (first) {
    // "000001" is an index here, while "010107" fails the "000" test and is a bond; in Shenzhen
    // "000001" is an A share.
    case 0: return Starts(c, "000") ? TYPE_INDEX : TYPE_BOND;
    case 1: return TYPE_BOND;
    case 2: return TYPE_REPO;
    case 3: return TYPE_SH_3;
    case 4: return TYPE_OTHER;
    // "510050" has neither warrant prefix, so it is a fund.
    case 5: return Starts(c, "580") || Starts(c, "582") ? TYPE_WARRANT : TYPE_FUND;
    case 6: return TYPE_A_SHARE;
    case 7: return TYPE_SH_7;
    case 8: return TYPE_OTHER;
    case 9: return Starts(c, "900") ? TYPE_B_SHARE : TYPE_OTHER;
    }
    return TYPE_OTHER;
}

uint32_t ClassifyShenzhen(std::string_view c, int first)
{
    switch (first) {
    case 0:
        if (Starts(c, "00"))
            return TYPE_A_SHARE;
        if (Starts(c, "03") || Starts(c, "08"))
            return TYPE_WARRANT;
        return TYPE_OTHER;
    case 1:
        if (Starts(c, "15") || Starts(c, "16") || Starts(c, "18"))
            return TYPE_FUND;
        if (Starts(c, "10") || Starts(c, "11") || Starts(c, "12"))
            return TYPE_BOND;
        if (Starts(c, "13"))
            return TYPE_REPO;
        return TYPE_OTHER;
    case 2:
        if (Starts(c, "20"))
            return TYPE_B_SHARE;
        if (Starts(c, "28"))
            return TYPE_WARRANT;
        return TYPE_OTHER;
    case 3:
        if (Starts(c, "39"))
            return TYPE_INDEX;
        if (Starts(c, "30"))
            return TYPE_A_SHARE;
        return TYPE_OTHER;
    }
    return TYPE_OTHER;
}

} // namespace

uint32_t ClassifyStock(std::string_view market, std::string_view code)
{
    // The first digit counts as a number; any other first character counts as 0.
    int first = !code.empty() && code[0] >= '0' && code[0] <= '9' ? code[0] - '0' : 0;
    if (market == "SH")
        return ClassifyShanghai(code, first);
    if (market == "SZ")
        return ClassifyShenzhen(code, first);
    return 0;
}

int32_t MarketNumber(std::string_view market)
{
    if (market == "SH")
        return MARKET_SH;
    if (market == "SZ")
        return MARKET_SZ;
    return -1;
}
