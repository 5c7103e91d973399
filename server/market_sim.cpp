/*
 * Simulates quotes for two markets, tick by tick, from one seeded generator. The constructor sorts
 * the securities, and from then on a position in that order identifies a security in m_now,
 * m_sent, m_target and m_changed. Tick lets shares trade, recomputes the indices from them,
 * applies queued price moves and then compares m_now with m_sent to build the incremental reports.
 * Every random draw comes from m_rng, so adding, removing or reordering draws changes the run that
 * a given seed produces.
 */
#include "market_sim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "market/stock_type.h"

namespace qvdemo {

namespace {

// 09:30 of a Tuesday in China Standard Time; the leading field of a record counts
// simulated seconds from there, so it is never zero.
constexpr int64_t kFirstOpen = 1704159000;

const char* MarketText(int32_t market)
{
    return market == MARKET_SH ? "SH" : "SZ";
}

// Works in double and narrows at the end: 10.037 with a tick of 0.01 is 1003.7 ticks, which rounds
// to 1004 and gives 10.04. The tick must not be zero.
float RoundTo(double v, double tick)
{
    return static_cast<float>(std::round(v / tick) * tick);
}

} // namespace

MarketSim::MarketSim(std::vector<Security> securities, uint64_t seed, int32_t dayTicks)
    : m_securities(std::move(securities)), m_rng(seed), m_dayTicks(std::max(dayTicks, 2))
{
    // Find's binary search and the first-n picks in BuildIndices depend on this order, and stored
    // positions would go wrong if it changed later.
    std::sort(m_securities.begin(), m_securities.end(), [](const Security& a, const Security& b) {
        return a.market != b.market ? a.market < b.market : a.code < b.code;
    });
    size_t n = m_securities.size();
    m_now.resize(n);
    m_sent.resize(n);
    m_target.resize(n);
    m_isIndex.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        m_isIndex[i] = m_securities[i].type == TYPE_INDEX;
        m_now[i].prevClose = RoundTo(m_securities[i].basePrice, m_securities[i].tick);
    }
    // StartDay fills in the base of the indices, so they must exist first; it also reads the
    // prevClose set in the loop above.
    BuildIndices();
    StartDay(true);
    m_sent = m_now;
    m_changed.assign(n, Stamp());
}

std::optional<size_t> MarketSim::Find(int32_t market, const std::string& code) const
{
    auto it = std::lower_bound(m_securities.begin(), m_securities.end(), std::make_pair(market, code),
                               [](const Security& s, const std::pair<int32_t, std::string>& key) {
                                   return s.market != key.first ? s.market < key.first : s.code < key.second;
                               });
    if (it == m_securities.end() || it->market != market || it->code != code)
        return std::nullopt;
    return static_cast<size_t>(it - m_securities.begin());
}

size_t MarketSim::Count(int32_t market) const
{
    return static_cast<size_t>(std::count_if(m_securities.begin(), m_securities.end(),
                                             [market](const Security& s) { return s.market == market; }));
}

void MarketSim::BuildIndices()
{
    auto shares = [this](int32_t market, const char* prefix, uint32_t type) {
        std::vector<size_t> out;
        for (size_t i = 0; i < m_securities.size(); ++i) {
            const auto& s = m_securities[i];
            if (s.market == market && s.type == type && s.code.rfind(prefix, 0) == 0)
                out.push_back(i);
        }
        return out;
    };
    // Skips, then caps: from 400 shares, n 250 with skip 300 gives the last 100. A skip past the
    // end gives an empty list.
    auto firstN = [](std::vector<size_t> v, size_t n, size_t skip = 0) {
        if (skip >= v.size())
            return std::vector<size_t>();
        v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(skip));
        if (v.size() > n)
            v.resize(n);
        return v;
    };
    auto join = [](std::vector<size_t> a, const std::vector<size_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    for (size_t i = 0; i < m_securities.size(); ++i) {
        if (!m_isIndex[i])
            continue;
        const auto& s = m_securities[i];
        IndexDef def{i, {}, 0};
        auto shA = shares(MARKET_SH, "", TYPE_A_SHARE);
        auto szA = shares(MARKET_SZ, "", TYPE_A_SHARE);
        if (s.market == MARKET_SH) {
            if (s.code == "000001" || s.code == "000002")
                def.members = shA;
            else if (s.code == "000003")
                def.members = shares(MARKET_SH, "", TYPE_B_SHARE);
            else if (s.code == "000016")
                def.members = firstN(shA, 50);
            else if (s.code == "000300")
                def.members = join(firstN(shA, 150), firstN(szA, 150));
            else if (s.code == "000905")
                def.members = join(firstN(shA, 250, 300), firstN(szA, 250, 300));
        } else {
            if (s.code == "399001")
                def.members = firstN(shares(MARKET_SZ, "00", TYPE_A_SHARE), 500);
            else if (s.code == "399005")
                def.members = firstN(shares(MARKET_SZ, "002", TYPE_A_SHARE), 100);
            else if (s.code == "399006")
                def.members = firstN(shares(MARKET_SZ, "30", TYPE_A_SHARE), 100);
            else if (s.code == "399106" || s.code == "399107")
                def.members = szA;
            else if (s.code == "399108")
                def.members = shares(MARKET_SZ, "", TYPE_B_SHARE);
        }
        // An index left without members by the rules above lands here too. Draws are made with
        // replacement, so a share can appear twice and then counts twice. With an empty pool the
        // index stays memberless and Tick trades it like a share.
        if (def.members.empty()) {
            // A sector index: fifty shares of its market drawn once.
            const auto& pool = s.market == MARKET_SH ? shA : szA;
            if (!pool.empty()) {
                for (int k = 0; k < 50; ++k)
                    def.members.push_back(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(m_rng)]);
            }
        }
        m_indices.push_back(std::move(def));
    }
}

void MarketSim::StartDay(bool first)
{
    std::normal_distribution<double> drift(0.0, 0.025);
    for (size_t i = 0; i < m_securities.size(); ++i) {
        const auto& s = m_securities[i];
        QuoteValues& q = m_now[i];
        float prev = first ? q.prevClose : (q.last > 0 ? q.last : q.prevClose);
        q = QuoteValues{};
        q.prevClose = prev;
        q.low = kNoLowYet;
        // Keeps the target within 80% of the daily limit: with a limit of 0.10 and a close of 10,
        // it lies between 9.2 and 10.8.
        double d = std::clamp(drift(m_rng), -s.limit * 0.8, s.limit * 0.8);
        m_target[i] = prev * (1.0 + d);
    }
    for (auto& index : m_indices)
        index.base = m_now[index.position].prevClose;
    m_mood = {0.0, 0.0};
}

void MarketSim::Trade(size_t i)
{
    const Security& s = m_securities[i];
    QuoteValues& q = m_now[i];
    double prev = q.prevClose;
    double tick = s.tick;
    // A close of 10 with a limit of 0.10 gives 11 and 9. The floor of one tick keeps the price
    // above zero, as last <= 0 means not yet traded.
    double upper = RoundTo(prev * (1.0 + s.limit), tick);
    double lower = std::max(tick, static_cast<double>(RoundTo(prev * (1.0 - s.limit), tick)));
    double mood = m_mood[static_cast<size_t>(s.market)];
    std::uniform_real_distribution<double> u(0.0, 1.0);

    double price;
    if (q.last <= 0) {
        std::normal_distribution<double> gap(0.0, 0.01);
        price = std::clamp(static_cast<double>(RoundTo(prev * (1.0 + gap(m_rng) + mood * 0.01), tick)), lower, upper);
        q.open = static_cast<float>(price);
        q.high = q.open;
        q.low = q.open;
    } else {
        double last = q.last;
        // The pull grows with the distance to the target. At 10 with a target of 10.5 and no mood,
        // bias is 0.4 and pUp about 0.63; tanh keeps pUp between 0.15 and 0.85, so both directions
        // stay possible.
        double bias = (m_target[i] - last) / last * 8.0 + mood;
        double pUp = 0.5 + 0.35 * std::tanh(bias);
        double r = u(m_rng);
        // One draw picks the size: three ticks below 0.03, two below 0.15, otherwise one.
        int steps = 1 + (r < 0.15 ? 1 : 0) + (r < 0.03 ? 1 : 0);
        price = last;
        if (u(m_rng) >= 0.25)
            price = last + (u(m_rng) < pUp ? steps : -steps) * tick;
        price = std::clamp(static_cast<double>(RoundTo(price, tick)), lower, upper);
    }
    auto lots = std::uniform_int_distribution<int64_t>(1, std::max(1, s.lotScale))(m_rng);
    q.last = static_cast<float>(price);
    q.high = std::max(q.high, q.last);
    q.low = std::min(q.low, q.last);
    q.volume += lots;
    q.amount = static_cast<float>(static_cast<double>(q.amount) + static_cast<double>(lots) * 100.0 * price);
    // Half a tick of tolerance absorbs float rounding. At the upper limit the ask is 0 and the bid
    // sits at the price; at the lower limit it is the other way round.
    bool limitUp = price >= upper - tick / 2;
    bool limitDown = price <= lower + tick / 2;
    q.bid = limitDown ? 0.0f : RoundTo(limitUp ? price : price - tick, tick);
    q.ask = limitUp ? 0.0f : RoundTo(limitDown ? price : price + tick, tick);
    std::uniform_int_distribution<int64_t> depth(1, std::max(1, s.lotScale) * 5);
    q.bidVolume = q.bid > 0 ? static_cast<float>(depth(m_rng)) : 0.0f;
    q.askVolume = q.ask > 0 ? static_cast<float>(depth(m_rng)) : 0.0f;
}

// The index moves by the plain average of its members' last / prevClose, unweighted by size. With
// a base of 3000 and two members at 1.02 and 1.00, the value is 3000 * 2.02 / 2 = 3030. Members
// that have not traded are left out of the average.
void MarketSim::UpdateIndex(IndexDef& index)
{
    QuoteValues& q = m_now[index.position];
    double ratio = 0;
    int traded = 0;
    double volume = 0;
    double amount = 0;
    for (size_t m : index.members) {
        const QuoteValues& c = m_now[m];
        if (c.last > 0 && c.prevClose > 0) {
            ratio += static_cast<double>(c.last) / static_cast<double>(c.prevClose);
            ++traded;
        }
        volume += static_cast<double>(c.volume);
        amount += static_cast<double>(c.amount);
    }
    if (traded == 0)
        return;
    float value = RoundTo(index.base * ratio / traded, 0.01);
    if (q.last <= 0) {
        q.open = value;
        q.high = value;
        q.low = value;
    }
    q.last = value;
    q.high = std::max(q.high, value);
    q.low = std::min(q.low, value);
    q.volume = static_cast<int64_t>(std::min(volume / 100.0, static_cast<double>(std::numeric_limits<uint32_t>::max())));
    q.amount = static_cast<float>(amount);
}

std::array<std::string, 2> MarketSim::Tick()
{
    ++m_tickCount;
    // The rollover takes a tick of its own, in which nothing but queued moves trades: with
    // dayTicks 2, m_dayTick runs 0, 1, 2 and then back to 0.
    if (m_dayTick >= m_dayTicks) {
        ++m_day;
        m_dayTick = 0;
        StartDay(false);
    } else {
        ++m_dayTick;
        std::normal_distribution<double> step(0.0, 0.05);
        for (auto& mood : m_mood)
            mood = std::clamp(mood * 0.98 + step(m_rng), -1.0, 1.0);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (size_t i = 0; i < m_securities.size(); ++i) {
            if (!m_isIndex[i] && u(m_rng) < m_securities[i].activity)
                Trade(i);
        }
        for (auto& index : m_indices) {
            if (index.members.empty()) {
                if (u(m_rng) < 0.5)
                    Trade(index.position);
            } else {
                UpdateIndex(index);
            }
        }
    }

    // Orders apply in the order they were made, so the last one for a security wins. The price is
    // used as given, without the daily limit, and the indices, already computed, do not reflect it
    // in this tick.
    for (const auto& [i, price] : m_moves) {
        QuoteValues& q = m_now[i];
        const float tick = m_securities[i].tick;
        if (q.last <= 0)
            q.open = price;
        q.last = price;
        q.high = std::max(q.high, price);
        q.low = std::min(q.low, price);
        q.volume += 1;
        q.amount = static_cast<float>(static_cast<double>(q.amount) + 100.0 * price);
        q.bid = std::max(0.0f, RoundTo(price - tick, tick));
        q.ask = RoundTo(price + tick, tick);
        m_target[i] = price;
    }
    m_moves.clear();

    std::array<std::string, 2> reports;
    for (size_t i = 0; i < m_securities.size(); ++i) {
        const QuoteValues& now = m_now[i];
        QuoteValues& sent = m_sent[i];
        if (SameReportedFields(now, sent))
            continue;
        auto& body = reports[static_cast<size_t>(m_securities[i].market)];
        // Has to run before sent is overwritten, because it is given the old values to compare
        // with. The code goes in as a number, so 000001 becomes 1.
        AppendChangedItems(body, std::atoi(m_securities[i].code.c_str()), now, &sent);
        sent = now;
        m_changed[i] = Stamp();
    }
    return reports;
}

void MarketSim::MovePrice(size_t i, float price)
{
    if (i < m_securities.size())
        m_moves.emplace_back(i, price);
}

// Tick still updates m_sent, so the first report after this covers its own tick and not the
// skipped ones.
void MarketSim::Advance(int32_t ticks)
{
    for (int32_t i = 0; i < ticks; ++i)
        Tick();
}

// One second per tick and 86400 per day: day 2, tick 30 gives kFirstOpen + 172830. Stamps keep
// rising as long as a day has fewer than 86400 ticks.
int64_t MarketSim::Stamp() const
{
    return kFirstOpen + static_cast<int64_t>(m_day) * 86400 + m_dayTick;
}

QuoteValues MarketSim::Published(size_t i) const
{
    QuoteValues q = m_now[i];
    q.stamp = m_changed[i];
    return q;
}

// Lists securities without trades as well; records come out by code because m_securities is
// sorted.
std::string MarketSim::FullReport(int32_t market) const
{
    std::string out;
    out.reserve(Count(market) * kReportRecordBytes);
    for (size_t i = 0; i < m_securities.size(); ++i) {
        if (m_securities[i].market != market)
            continue;
        AppendReportRecord(out, MarketText(market), m_securities[i].code, Published(i));
    }
    return out;
}

std::string MarketSim::IndexReport(int32_t market) const
{
    auto i = Find(market, market == MARKET_SH ? "000001" : "399001");
    std::string out;
    if (!i)
        return out;
    AppendReportRecord(out, MarketText(market), m_securities[*i].code, Published(*i));
    return out;
}

std::string MarketSim::CodeTable(int32_t market) const
{
    std::string out;
    for (const auto& s : m_securities) {
        if (s.market == market)
            AppendCodeRecord(out, s.code, s.nameGbk, s.type);
    }
    return out;
}

} // namespace qvdemo
