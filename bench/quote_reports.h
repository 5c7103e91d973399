#pragma once

// The reports the quote benchmarks drain: one full report of the given shares and incremental
// blocks as the link expands them (some hundreds of stocks of one market each, with the fields
// a tick changes).

#include <random>
#include <string>
#include <vector>

#include "bench_shares.h"
#include "market/quote_records.h"

namespace bench {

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
        QuoteReportRecord r;
        r.SetMarket(s.market);
        r.SetCode(s.code);
        r.prevClose = static_cast<float>(cents(rng)) / 100.0f;
        r.last = r.prevClose * (1.0f + static_cast<float>(move(rng)) / 10000.0f);
        r.open = r.prevClose * 1.001f;
        r.high = r.last * 1.01f;
        r.low = r.last * 0.99f;
        r.bid = r.last - 0.01f;
        r.ask = r.last + 0.01f;
        r.volume = 1000000 + rng() % 100000000;
        r.amount = static_cast<float>(r.volume) * r.last;
        out.fullReport += r.Encode();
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
