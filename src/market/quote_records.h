#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Hub item kinds; they equal the node kinds of the quote server's full and incremental reports.
constexpr int32_t NODE_RPT = 2;  // a block of QuoteReportRecord
constexpr int32_t NODE_SRPT = 3; // a block of QuoteUpdateRecord

constexpr size_t kQuoteReportSize = 71;
constexpr size_t kQuoteUpdateSize = 128;

// One security's quote in a full report: 71 bytes on the wire, packed, little-endian, prices
// and amounts as IEEE-754 single precision. Decoding copies byte by byte, so a record may sit
// at any address inside a received block.
struct QuoteReportRecord {
    uint64_t leading = 0;     // 0: never read by the table; all zero means an empty index record
    char market[5] = {};      // 8: "SH" or "SZ", NUL-padded
    char code[10] = {};       // 13: six digits, NUL-padded
    float prevClose = 0;      // 23
    float open = 0;           // 27
    float high = 0;           // 31
    float low = 0;            // 35: above 9999 means no low yet
    float last = 0;           // 39
    int64_t volume = 0;       // 43
    float amount = 0;         // 51
    float bid = 0;            // 55
    float reserved1 = 0;      // 59
    float ask = 0;            // 63
    float reserved2 = 0;      // 67

    // `bytes` must hold at least kQuoteReportSize bytes.
    static QuoteReportRecord Decode(const char* bytes);
    void EncodeTo(char* out) const; // writes kQuoteReportSize bytes
    std::string Encode() const;

    // The text fields up to their first NUL (never past the field).
    std::string_view Market() const;
    std::string_view Code() const;
    void SetMarket(std::string_view text); // cut to fit with a NUL
    void SetCode(std::string_view text);
};

// One security's changed fields from an incremental report: 128 bytes, every byte that no
// field covers is zero. The expanding side sets a presence flag to 1 for each field it
// carries; readers treat any non-zero flag as carried.
struct QuoteUpdateRecord {
    char market[5] = {};  // 8
    char code[10] = {};   // 13
    float prevClose = 0;  // 24
    float open = 0;       // 28
    float high = 0;       // 32
    float low = 0;        // 36
    float last = 0;       // 40
    int64_t volume = 0;   // 48
    float amount = 0;     // 56
    float bid = 0;        // 60
    float ask = 0;        // 68
    uint32_t hasPrevClose = 0; // 80
    uint32_t hasOpen = 0;      // 84
    uint32_t hasHigh = 0;      // 88
    uint32_t hasLow = 0;       // 92
    uint32_t hasLast = 0;      // 96
    uint32_t hasVolume = 0;    // 100
    uint32_t hasAmount = 0;    // 104
    uint32_t hasBid = 0;       // 108
    uint32_t hasAsk = 0;       // 116

    // `bytes` must hold at least kQuoteUpdateSize bytes.
    static QuoteUpdateRecord Decode(const char* bytes);
    void EncodeTo(char* out) const; // writes kQuoteUpdateSize bytes, zeros included
    std::string Encode() const;

    std::string_view Market() const;
    std::string_view Code() const;
    void SetMarket(std::string_view text);
    void SetCode(std::string_view text);
};

// Expands the body of an incremental report (5-byte items: a tag letter and a little-endian
// value) into concatenated QuoteUpdateRecords. The market comes from the node path ("\SH\" or
// "\SZ\"); a path naming neither gives an empty result. Any body is accepted:
// - a trailing item shorter than 5 bytes is ignored;
// - values before the first `C` belong to the first stock;
// - a `C` whose code text would not fit its field with the NUL (more than nine characters,
//   e.g. large negative values) drops that stock: its values up to the next `C` are discarded.
std::string ExpandIncrementalReport(std::string_view nodePath, std::string_view body);
