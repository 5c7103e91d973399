/*
 * Packs quotes and code-table entries into fixed-size binary records, and quote changes into
 * tagged five-byte items. Each record is filled at fixed offsets in a zeroed local buffer and then
 * appended to the caller's string, so records follow one another without separators. The
 * incremental form uses the same bitwise float comparison as the check for unchanged quotes. No
 * state is kept between calls.
 */
#include "report_encoding.h"

#include <algorithm>
#include <cstring>

namespace qvdemo {

namespace {

// The shifts fix the byte order whatever the host uses: v = 0x0102 with bytes = 4 is written as 02
// 01 00 00.
void PutLe(char* p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void PutFloat(char* p, float f)
{
    PutLe(p, Bits(f), 4);
}

// Writes no terminator itself, so p must point at zeroed memory. The width must be at least 1,
// because width - 1 would wrap at 0.
void PutText(char* p, size_t width, std::string_view text)
{
    size_t n = std::min(text.size(), width - 1);
    std::memcpy(p, text.data(), n);
}

// Comparing bits makes a NaN equal to an identical NaN, which != would report as a change each
// time; 0.0 and -0.0 count as different.
bool Differs(float a, float b)
{
    return Bits(a) != Bits(b);
}

} // namespace

void AppendReportRecord(std::string& out, std::string_view market, std::string_view code, const QuoteValues& q)
{
    char r[kReportRecordBytes] = {};
    PutLe(r + 0, static_cast<uint64_t>(q.stamp), 8);
    PutText(r + 8, 5, market);
    PutText(r + 13, 10, code);
    PutFloat(r + 23, q.prevClose);
    PutFloat(r + 27, q.open);
    PutFloat(r + 31, q.high);
    PutFloat(r + 35, q.low);
    PutFloat(r + 39, q.last);
    PutLe(r + 43, static_cast<uint64_t>(q.volume), 8);
    PutFloat(r + 51, q.amount);
    PutFloat(r + 55, q.bid);
    PutFloat(r + 59, q.bidVolume);
    PutFloat(r + 63, q.ask);
    PutFloat(r + 67, q.askVolume);
    out.append(r, sizeof r);
}

void AppendCodeRecord(std::string& out, std::string_view code, std::string_view nameGbk, uint32_t type)
{
    char r[kCodeRecordBytes] = {};
    PutText(r + 0, 10, code);
    PutText(r + 10, 20, nameGbk);
    PutLe(r + 30, type, 4);
    out.append(r, sizeof r);
}

void AppendReportItem(std::string& out, char tag, uint32_t value)
{
    char item[kReportItemBytes];
    item[0] = tag;
    PutLe(item + 1, value, 4);
    out.append(item, sizeof item);
}

void AppendReportItem(std::string& out, char tag, float value)
{
    AppendReportItem(out, tag, Bits(value));
}

// Leaves out stamp, bidVolume and askVolume because AppendChangedItems has no item for them. A
// field added there must be compared here too.
bool SameReportedFields(const QuoteValues& a, const QuoteValues& b)
{
    return !Differs(a.prevClose, b.prevClose) && !Differs(a.open, b.open) && !Differs(a.high, b.high) &&
           !Differs(a.low, b.low) && !Differs(a.last, b.last) && a.volume == b.volume &&
           !Differs(a.amount, b.amount) && !Differs(a.bid, b.bid) && !Differs(a.ask, b.ask);
}

void AppendChangedItems(std::string& out, int32_t codeNumber, const QuoteValues& now, const QuoteValues* before)
{
    // Written even when no field differs. The items after it carry no code of their own, so this
    // one has to come first.
    AppendReportItem(out, 'C', static_cast<uint32_t>(codeNumber));
    auto field = [&](char tag, float QuoteValues::*member) {
        if (before == nullptr || Differs(now.*member, before->*member))
            AppendReportItem(out, tag, now.*member);
    };
    field('L', &QuoteValues::prevClose);
    field('O', &QuoteValues::open);
    field('H', &QuoteValues::high);
    field('D', &QuoteValues::low);
    field('N', &QuoteValues::last);
    // The incremental volume is 32 bits wide; the simulation keeps volumes below 2^32.
    if (before == nullptr || now.volume != before->volume)
        AppendReportItem(out, 'V', static_cast<uint32_t>(now.volume));
    field('A', &QuoteValues::amount);
    field('B', &QuoteValues::bid);
    field('S', &QuoteValues::ask);
}

} // namespace qvdemo
