#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>

namespace qvdemo {

// Plausible Chinese security names for the simulated market, made from a fixed set of
// place, trade and house words. All results are UTF-8 and unique per generator; the caller
// converts them to GBK. A few share names carry the "*ST"/"ST" marks, the full-width "Ａ"
// suffix or a full-width latin brand, as real lists do.
class NameGenerator {
public:
    explicit NameGenerator(uint64_t seed);

    std::string ShareName();               // 浦江电子, *ST海化, 深华Ａ, ＴＣＬ通讯 ...
    std::string BShareName();              // 陆江Ｂ股, 深华发Ｂ
    std::string IndexName(bool shanghai);  // 上证能源, 深证医药
    std::string FundName();                // 基金华安, 中证红利ETF
    std::string BondName(bool convertible);// 国债0712, 浦江转债
    std::string WarrantName();             // 浦江CWB1
    std::string RepoName(int days, bool shanghai); // GC007, R-007
    std::string OtherName(const char* tag);// 浦江配号 ...

    // Marks a name as taken (for fixed names that must stay unique).
    void Reserve(const std::string& name) { m_used.insert(name); }

private:
    std::string Pick(const char* const* list, size_t count);
    std::string Unique(const std::string& base);

    std::mt19937_64 m_rng;
    std::set<std::string> m_used;
};

} // namespace qvdemo
