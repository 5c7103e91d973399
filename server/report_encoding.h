#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvdemo {

// The values of one quote as the service publishes them.
struct QuoteValues {
    int64_t stamp = 0; // leading field; never zero for a published quote
    float prevClose = 0;
    float open = 0;
    float high = 0;
    float low = 0;     // above 9999 before the first trade of the day
    float last = 0;
    int64_t volume = 0;
    float amount = 0;
    float bid = 0;
    float bidVolume = 0;
    float ask = 0;
    float askVolume = 0;
};

constexpr size_t kReportRecordBytes = 71;
constexpr size_t kCodeRecordBytes = 34;
constexpr size_t kReportItemBytes = 5;

// Appends one 71-byte full-report record (little-endian, packed).
void AppendReportRecord(std::string& out, std::string_view market, std::string_view code, const QuoteValues& q);

// Appends one 34-byte code-table record; the name is cut to 19 bytes.
void AppendCodeRecord(std::string& out, std::string_view code, std::string_view nameGbk, uint32_t type);

// Appends one 5-byte tagged item of an incremental report.
void AppendReportItem(std::string& out, char tag, uint32_t value);
void AppendReportItem(std::string& out, char tag, float value);

// True when no field an incremental report carries differs (floats compared bit for bit).
bool SameReportedFields(const QuoteValues& a, const QuoteValues& b);

// Appends the items of one security to an incremental report: its code, then each field of
// `now` that differs from `before` (every field when `before` is null).
void AppendChangedItems(std::string& out, int32_t codeNumber, const QuoteValues& now, const QuoteValues* before);

} // namespace qvdemo
