#pragma once

// The reports the quote benchmarks drain: one full report of the given shares and incremental
// blocks as the link expands them (some hundreds of stocks of one market each, with the fields
// a tick changes), or two full reports that change every row in turn.

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_shares.h"
#include "market/quote_records.h"

namespace bench {

// One share's full-report record from its previous close and last price, the other prices as a
// tick leaves them: open 0.1 % above the close, high and low 1 % either side of the last price,
// bid and ask a cent either side; the volume is drawn from `rng` (once) and the amount follows.
inline std::string FullReportRecord(std::string_view market, std::string_view code, float prevClose, float last,
                                    std::mt19937& rng)
{
    QuoteReportRecord r;
    r.SetMarket(market);
    r.SetCode(code);
    r.prevClose = prevClose;
    r.last = last;
    r.open = prevClose * 1.001f;
    r.high = last * 1.01f;
    r.low = last * 0.99f;
    r.bid = last - 0.01f;
    r.ask = last + 0.01f;
    r.volume = 1000000 + rng() % 100000000;
    r.amount = static_cast<float>(r.volume) * last;
    return r.Encode();
}

// Two full reports of the same shares at the same previous closes, every last price 1.3 % above
// its close in the first and 1.3 % below in the second: drained in turn, each changes every row.
inline std::array<std::string, 2> AlternatingFullReports(const std::vector<Share>& shares)
{
    std::array<std::string, 2> reports;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cents(200, 20000);
    for (const Share& s : shares) {
        const float prevClose = static_cast<float>(cents(rng)) / 100.0f;
        for (int k = 0; k < 2; ++k)
            reports[k] += FullReportRecord(s.market, s.code, prevClose, prevClose * (k == 0 ? 1.013f : 0.987f), rng);
    }
    return reports;
}

struct QuoteReports {
    std::string fullReport;
    std::vector<std::string> updates;
};

inline QuoteReports MakeQuoteReports(const std::vector<Share>& shares, int incrementalBlocks)
{
    QuoteReports out;
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> cents(200, 20000);
    std::uniform_int_distribution<int> move(-1000, 1000);
    for (const Share& s : shares) {
        const float prevClose = static_cast<float>(cents(rng)) / 100.0f;
        const float last = prevClose * (1.0f + static_cast<float>(move(rng)) / 10000.0f);
        out.fullReport += FullReportRecord(s.market, s.code, prevClose, last, rng);
    }
    auto item = [](std::string& body, char tag, auto value) {
        body += tag;
        body.append(reinterpret_cast<const char*>(&value), 4);
    };
    for (int b = 0; b < incrementalBlocks; ++b) {
        const char* market = b % 2 == 0 ? "SH" : "SZ";
        std::string body;
        for (int i = 0; i < 300; ++i) {
            const Share& s = shares[rng() % shares.size()];
            if (s.market != market)
                continue;
            item(body, 'C', static_cast<int32_t>(std::stoi(s.code)));
            item(body, 'N', static_cast<float>(cents(rng)) / 100.0f);
            item(body, 'V', static_cast<uint32_t>(1000000 + rng() % 200000000));
            item(body, 'A', static_cast<float>(rng() % 1000000000));
            item(body, 'B', static_cast<float>(cents(rng)) / 100.0f);
            item(body, 'S', static_cast<float>(cents(rng)) / 100.0f);
            if (i % 4 == 0)
                item(body, 'H', static_cast<float>(cents(rng)) / 100.0f);
        }
        out.updates.push_back(ExpandIncrementalReport(
            b % 2 == 0 ? "Root\\SH\\HQ\\smallupdatepart.SRPT" : "Root\\SZ\\HQ\\smallupdatepart.SRPT", body));
    }
    return out;
}

} // namespace bench
