#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report_encoding.h"
#include "security_universe.h"

namespace qvdemo {

// A seeded random walk of a whole market over simulated trading days. Every tick some
// securities trade (price steps within the daily limit, volume and amount grow, bid and ask
// follow), the indices follow their constituents, and the incremental report of each
// market lists only the fields that changed since the previous tick. After `dayTicks`
// ticks a new day starts: the last price becomes the previous close and the day's fields
// return to their pre-open values.
class MarketSim {
public:
    static constexpr float kNoLowYet = 100000.0f;

    MarketSim(std::vector<Security> securities, uint64_t seed, int32_t dayTicks);

    // Runs ticks whose reports nobody receives (the start of the day before the service).
    void Advance(int32_t ticks);

    // One tick; the incremental report body of each market (empty when nothing changed).
    std::array<std::string, 2> Tick();
    // The next tick trades security i at `price` (after the others have traded), and the day's
    // drift aims there from then on, so the walk goes on around the new price.
    void MovePrice(size_t i, float price);

    std::string FullReport(int32_t market) const;  // every security of the market, by code
    std::string IndexReport(int32_t market) const; // the composite index: 000001 or 399001
    std::string CodeTable(int32_t market) const;

    const std::vector<Security>& Securities() const { return m_securities; }
    std::optional<size_t> Find(int32_t market, const std::string& code) const;
    const QuoteValues& Quote(size_t i) const { return m_now[i]; }
    // The quote as published: stamped with the simulated time of its last change.
    QuoteValues Published(size_t i) const;
    size_t Count(int32_t market) const;
    int64_t TickCount() const { return m_tickCount; }
    int32_t Day() const { return m_day; }
    int32_t DayTick() const { return m_dayTick; }

private:
    struct IndexDef {
        size_t position;
        std::vector<size_t> members;
        double base; // previous close of the index for the day
    };

    void StartDay(bool first);
    void Trade(size_t i);
    void UpdateIndex(IndexDef& index);
    void BuildIndices();
    int64_t Stamp() const;

    std::vector<Security> m_securities;
    std::vector<QuoteValues> m_now;
    std::vector<QuoteValues> m_sent; // as the last incremental report left them
    std::vector<int64_t> m_changed;  // simulated time of each quote's last change
    std::vector<double> m_target;    // the day's drift target of each security
    std::vector<std::pair<size_t, float>> m_moves; // MovePrice orders for the next tick
    std::vector<IndexDef> m_indices;
    std::vector<char> m_isIndex;
    std::array<double, 2> m_mood{};  // shared drift of each market, moves every tick
    std::mt19937_64 m_rng;
    int32_t m_dayTicks;
    int32_t m_day = 0;
    int32_t m_dayTick = 0;
    int64_t m_tickCount = 0;
};

} // namespace qvdemo
