// The fixed-size records of the quote server's nodes (full report, incremental update and
// code table) and the incremental tag stream. Fixed records decode and encode back to the
// same bytes; the expansion of any tag stream gives whole update records of the path's market
// whose codes fit their field.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "link/node_router.h"
#include "market/code_record.h"
#include "market/quote_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static const char* const kPaths[] = {
        "Root\\SH\\HQ\\smallupdatepart.SRPT", "Root\\SZ\\HQ\\smallupdatepart.SRPT",
        "Root\\sh\\HQ\\smallupdatepart.SRPT", "Root\\XX\\a.SRPT"};
    const std::string path = kPaths[in.ConsumeIntegralInRange<size_t>(0, 3)];
    const std::string body = in.ConsumeRemainingBytesAsString();

    for (size_t at = 0; at + kQuoteReportSize <= body.size(); at += kQuoteReportSize) {
        const QuoteReportRecord r = QuoteReportRecord::Decode(body.data() + at);
        FUZZ_CHECK(r.Encode() == std::string_view(body).substr(at, kQuoteReportSize));
        FUZZ_CHECK(r.Code().size() <= sizeof r.code && r.Market().size() <= sizeof r.market);
    }
    for (size_t at = 0; at + kCodeRecordSize <= body.size(); at += kCodeRecordSize) {
        const CodeRecord r = DecodeCodeRecord(std::string_view(body).substr(at, kCodeRecordSize));
        FUZZ_CHECK(r.code.size() <= kCodeFieldSize && r.name.size() <= kNameFieldSize);
        const CodeRecord back = DecodeCodeRecord(EncodeCodeRecord(r));
        FUZZ_CHECK(back.code == r.code && back.name == r.name && back.type == r.type);
    }

    const std::string updates = ExpandIncrementalReport(path, body);
    const std::string_view market = NodeMarket(path);
    FUZZ_CHECK(updates.size() % kQuoteUpdateSize == 0);
    FUZZ_CHECK(!market.empty() || updates.empty());
    // Every item is five bytes and each makes at most one record.
    FUZZ_CHECK(updates.size() / kQuoteUpdateSize <= body.size() / 5 + 1);
    for (size_t at = 0; at < updates.size(); at += kQuoteUpdateSize) {
        const char* bytes = updates.data() + at;
        const QuoteUpdateRecord r = QuoteUpdateRecord::Decode(bytes);
        FUZZ_CHECK(r.Market() == market);
        FUZZ_CHECK(std::memchr(r.code, '\0', sizeof r.code) != nullptr);
        FUZZ_CHECK(r.Encode() == std::string_view(bytes, kQuoteUpdateSize));
    }
    return 0;
}
