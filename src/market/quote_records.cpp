/*
 * Converts quote records between their fixed little-endian byte layouts and structs, and expands
 * compact incremental reports into blocks of encoded update records. Decode and EncodeTo of each
 * record type go through LoadLE and StoreLE at matching byte offsets, so the two directions must
 * change together. ExpandIncrementalReport skips the structs: it walks tagged five-byte items and
 * writes each value at the update record's offsets, which it shares with QuoteUpdateRecord.
 * Callers of Decode and EncodeTo must supply a buffer that covers the whole record, since neither
 * takes a length.
 */
#include "market/quote_records.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// Floats travel as their raw four-byte IEEE 754 patterns, so a platform with another float format
// could not use these loads and stores.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// Little-endian loads and stores through memcpy: no alignment or aliasing assumptions.
template <typename T>
T LoadLE(const char* p)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    U u = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&u, p, sizeof u);
    } else {
        // Byte i supplies bits 8*i upwards: 01 02 00 00 reads as 513. Going through unsigned char
        // keeps a byte such as 0x80 from being sign-extended over the higher bits.
        for (size_t i = 0; i < sizeof u; ++i)
            u |= static_cast<U>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return std::bit_cast<T>(u);
}

// The argument's type decides how many bytes are written, four or eight. Callers therefore cast or
// spell the type (uint32_t{1}, int64_t) where the width matters; a wrong width would overwrite the
// neighbouring field or leave part of this one unset.
template <typename T>
void StoreLE(char* p, T value)
{
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    U u = std::bit_cast<U>(value);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &u, sizeof u);
    } else {
        for (size_t i = 0; i < sizeof u; ++i)
            p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    }
}

// Text ends at the first NUL, or fills all N bytes when there is none, so a completely full field
// is still read within its bounds. The view points into the record and is valid only while that
// record lives unchanged.
template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    const void* nul = std::memchr(field, 0, N);
    size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field) : N;
    return std::string_view(field, len);
}

// Copies text into a fixed field, keeping room for the terminating NUL.
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text)
{
    // Clearing first removes the tail of a longer earlier text and supplies the NUL; text of N or
    // more bytes is cut to N - 1. Because of this order, `text` must not be a view into the same
    // field.
    std::memset(field, 0, N);
    if (!text.empty())
        std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

// Byte offsets of the fields of an encoded QuoteUpdateRecord.
constexpr size_t kUpdateMarketAt = 8;
constexpr size_t kUpdateCodeAt = 13;
constexpr size_t kUpdatePrevCloseAt = 24;
constexpr size_t kUpdateOpenAt = 28;
constexpr size_t kUpdateHighAt = 32;
constexpr size_t kUpdateLowAt = 36;
constexpr size_t kUpdateLastAt = 40;
constexpr size_t kUpdateVolumeAt = 48;
constexpr size_t kUpdateAmountAt = 56;
// Bid and ask lie eight bytes apart although each takes four, and their flags at 108 and 116 are
// spaced the same way. The bytes between them belong to no field here: Decode skips them and
// EncodeTo writes zeros.
constexpr size_t kUpdateBidAt = 60;
constexpr size_t kUpdateAskAt = 68;
constexpr size_t kUpdateHasPrevCloseAt = 80;
constexpr size_t kUpdateHasOpenAt = 84;
constexpr size_t kUpdateHasHighAt = 88;
constexpr size_t kUpdateHasLowAt = 92;
constexpr size_t kUpdateHasLastAt = 96;
constexpr size_t kUpdateHasVolumeAt = 100;
constexpr size_t kUpdateHasAmountAt = 104;
constexpr size_t kUpdateHasBidAt = 108;
constexpr size_t kUpdateHasAskAt = 116;

} // namespace

// ---- QuoteReportRecord

QuoteReportRecord QuoteReportRecord::Decode(const char* b)
{
    // The fields are packed without padding, so the floats from offset 23 and the volume at 43 are
    // unaligned. The last one ends at 67 + 4 = 71, the number of bytes `b` must hold.
    QuoteReportRecord r;
    r.leading = LoadLE<uint64_t>(b + 0);
    std::memcpy(r.market, b + 8, sizeof r.market);
    std::memcpy(r.code, b + 13, sizeof r.code);
    r.prevClose = LoadLE<float>(b + 23);
    r.open = LoadLE<float>(b + 27);
    r.high = LoadLE<float>(b + 31);
    r.low = LoadLE<float>(b + 35);
    r.last = LoadLE<float>(b + 39);
    r.volume = LoadLE<int64_t>(b + 43);
    r.amount = LoadLE<float>(b + 51);
    r.bid = LoadLE<float>(b + 55);
    r.reserved1 = LoadLE<float>(b + 59);
    r.ask = LoadLE<float>(b + 63);
    r.reserved2 = LoadLE<float>(b + 67);
    return r;
}

void QuoteReportRecord::EncodeTo(char* b) const
{
    // `leading`, both reserved values and the whole text arrays, bytes after a NUL included, are
    // written back as held, so decoding and encoding again does not lose them.
    StoreLE(b + 0, leading);
    std::memcpy(b + 8, market, sizeof market);
    std::memcpy(b + 13, code, sizeof code);
    StoreLE(b + 23, prevClose);
    StoreLE(b + 27, open);
    StoreLE(b + 31, high);
    StoreLE(b + 35, low);
    StoreLE(b + 39, last);
    StoreLE(b + 43, volume);
    StoreLE(b + 51, amount);
    StoreLE(b + 55, bid);
    StoreLE(b + 59, reserved1);
    StoreLE(b + 63, ask);
    StoreLE(b + 67, reserved2);
}

std::string QuoteReportRecord::Encode() const
{
    std::string out(kQuoteReportSize, '\0');
    EncodeTo(out.data());
    return out;
}

std::string_view QuoteReportRecord::Market() const { return FieldText(market); }
std::string_view QuoteReportRecord::Code() const { return FieldText(code); }
void QuoteReportRecord::SetMarket(std::string_view text) { SetFieldText(market, text); }
void QuoteReportRecord::SetCode(std::string_view text) { SetFieldText(code, text); }

// ---- QuoteUpdateRecord

QuoteUpdateRecord QuoteUpdateRecord::Decode(const char* b)
{
    QuoteUpdateRecord r;
    std::memcpy(r.market, b + kUpdateMarketAt, sizeof r.market);
    std::memcpy(r.code, b + kUpdateCodeAt, sizeof r.code);
    r.prevClose = LoadLE<float>(b + kUpdatePrevCloseAt);
    r.open = LoadLE<float>(b + kUpdateOpenAt);
    r.high = LoadLE<float>(b + kUpdateHighAt);
    r.low = LoadLE<float>(b + kUpdateLowAt);
    r.last = LoadLE<float>(b + kUpdateLastAt);
    r.volume = LoadLE<int64_t>(b + kUpdateVolumeAt);
    r.amount = LoadLE<float>(b + kUpdateAmountAt);
    r.bid = LoadLE<float>(b + kUpdateBidAt);
    r.ask = LoadLE<float>(b + kUpdateAskAt);
    // Flags are kept as the full 32-bit number read, not reduced to 0 or 1.
    r.hasPrevClose = LoadLE<uint32_t>(b + kUpdateHasPrevCloseAt);
    r.hasOpen = LoadLE<uint32_t>(b + kUpdateHasOpenAt);
    r.hasHigh = LoadLE<uint32_t>(b + kUpdateHasHighAt);
    r.hasLow = LoadLE<uint32_t>(b + kUpdateHasLowAt);
    r.hasLast = LoadLE<uint32_t>(b + kUpdateHasLastAt);
    r.hasVolume = LoadLE<uint32_t>(b + kUpdateHasVolumeAt);
    r.hasAmount = LoadLE<uint32_t>(b + kUpdateHasAmountAt);
    r.hasBid = LoadLE<uint32_t>(b + kUpdateHasBidAt);
    r.hasAsk = LoadLE<uint32_t>(b + kUpdateHasAskAt);
    return r;
}

void QuoteUpdateRecord::EncodeTo(char* b) const
{
    // The fields do not cover the whole record; without this, the gaps would keep whatever the
    // caller's buffer held before.
    std::memset(b, 0, kQuoteUpdateSize);
    std::memcpy(b + kUpdateMarketAt, market, sizeof market);
    std::memcpy(b + kUpdateCodeAt, code, sizeof code);
    StoreLE(b + kUpdatePrevCloseAt, prevClose);
    StoreLE(b + kUpdateOpenAt, open);
    StoreLE(b + kUpdateHighAt, high);
    StoreLE(b + kUpdateLowAt, low);
    StoreLE(b + kUpdateLastAt, last);
    StoreLE(b + kUpdateVolumeAt, volume);
    StoreLE(b + kUpdateAmountAt, amount);
    StoreLE(b + kUpdateBidAt, bid);
    StoreLE(b + kUpdateAskAt, ask);
    StoreLE(b + kUpdateHasPrevCloseAt, hasPrevClose);
    StoreLE(b + kUpdateHasOpenAt, hasOpen);
    StoreLE(b + kUpdateHasHighAt, hasHigh);
    StoreLE(b + kUpdateHasLowAt, hasLow);
    StoreLE(b + kUpdateHasLastAt, hasLast);
    StoreLE(b + kUpdateHasVolumeAt, hasVolume);
    StoreLE(b + kUpdateHasAmountAt, hasAmount);
    StoreLE(b + kUpdateHasBidAt, hasBid);
    StoreLE(b + kUpdateHasAskAt, hasAsk);
}

std::string QuoteUpdateRecord::Encode() const
{
    std::string out(kQuoteUpdateSize, '\0');
    EncodeTo(out.data());
    return out;
}

std::string_view QuoteUpdateRecord::Market() const { return FieldText(market); }
std::string_view QuoteUpdateRecord::Code() const { return FieldText(code); }
void QuoteUpdateRecord::SetMarket(std::string_view text) { SetFieldText(market, text); }
void QuoteUpdateRecord::SetCode(std::string_view text) { SetFieldText(code, text); }

// ---- incremental reports

namespace {

// One tag byte followed by a four-byte little-endian value.
constexpr size_t kItemSize = 5;

// A 4-byte value and its presence flag, written straight into an encoded update record. Wire
// and record are both little-endian, so the value's bytes are copied as they came.
void PutValue(char* record, size_t valueAt, size_t flagAt, const char* value)
{
    std::memcpy(record + valueAt, value, 4);
    // The flag tells a value sent as zero from one that was not sent. When a tag repeats within
    // one stock, the later value replaces the earlier.
    StoreLE(record + flagAt, uint32_t{1});
}

// The code text of a `C` value: the decimal number right-aligned in six places with leading
// zeros ("%6s" with the spaces turned into zeros, so -5 gives "0000-5"). Empty when it would
// not fit the code field together with its NUL.
std::string_view CodeText(int32_t value, char (&buf)[16])
{
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    size_t len = static_cast<size_t>(res.ptr - digits);
    // An int32_t takes at most 11 characters, so `digits` cannot overflow; the limit that counts
    // is the code field, which must keep a byte for its NUL.
    if (len >= sizeof(QuoteUpdateRecord::code))
        return {};
    // 1 has one digit and gets five zeros, "000001"; 600000 gets none. Longer numbers are kept
    // whole.
    size_t pad = len < 6 ? 6 - len : 0;
    std::memset(buf, '0', pad);
    std::memcpy(buf + pad, digits, len);
    return std::string_view(buf, pad + len);
}

} // namespace

// Items `N`, `C` 1, `V`, `C` 600000, `O` give two records: 000001 with last price and volume, then
// 600000 with open. The result is empty when the path names neither market or the body has no `C`.
std::string ExpandIncrementalReport(std::string_view nodePath, std::string_view body)
{
    std::string_view market;
    if (nodePath.find("\\SH\\") != std::string_view::npos)
        market = "SH";
    else if (nodePath.find("\\SZ\\") != std::string_view::npos)
        market = "SZ";
    else
        return {};

    // Every record starts at a `C`, so counting them sizes the block once; the block is
    // zero-filled once and each record is then written in place, field by field.
    const size_t items = body.size() / kItemSize;
    // Only whole items count: a 12-byte body has two, and its last two bytes are ignored.
    size_t codes = 0;
    for (size_t i = 0; i < items; ++i)
        codes += body[i * kItemSize] == 'C';
    if (codes == 0)
        return {};
    // This is the upper limit, one record per `C`. The string is not resized until the loop is
    // done, which keeps `rec` valid while it points inside.
    std::string out(codes * kQuoteUpdateSize, '\0');

    // Values before the first `C`, and those of a stock being dropped, land in the scratch
    // record; the former are carried into the first stock's record.
    char scratch[kQuoteUpdateSize] = {};
    char* rec = scratch;
    size_t used = 0; // bytes of `out` holding finished or open records
    bool seenCode = false;

    for (size_t i = 0; i < items; ++i) {
        const char* item = body.data() + i * kItemSize;
        const char* value = item + 1;
        switch (item[0]) {
        case 'C': {
            char buf[16];
            const std::string_view code = CodeText(LoadLE<int32_t>(value), buf);
            // A code that does not fit leaves `used` alone, so the next accepted stock takes the
            // same, still zeroed, slot.
            char* next = code.empty() ? scratch : out.data() + used;
            if (!seenCode) {
                // If the very first code is dropped, the values sent before it are dropped too:
                // seenCode is set either way and the scratch record is not copied again.
                if (!code.empty())
                    std::memcpy(next, scratch, kQuoteUpdateSize);
                seenCode = true;
            }
            if (next == scratch) {
                std::memset(scratch, 0, kQuoteUpdateSize);
            } else {
                // No NUL is written after either text, because the slot is already zero there; the
                // values carried from scratch touch neither field.
                std::memcpy(next + kUpdateMarketAt, market.data(), market.size());
                std::memcpy(next + kUpdateCodeAt, code.data(), code.size());
                used += kQuoteUpdateSize;
            }
            rec = next;
            break;
        }
        // The tag letters do not all follow the field names: `L` fills prevClose, while the low is
        // `D`.
        case 'L': PutValue(rec, kUpdatePrevCloseAt, kUpdateHasPrevCloseAt, value); break;
        case 'O': PutValue(rec, kUpdateOpenAt, kUpdateHasOpenAt, value); break;
        case 'H': PutValue(rec, kUpdateHighAt, kUpdateHasHighAt, value); break;
        case 'D': PutValue(rec, kUpdateLowAt, kUpdateHasLowAt, value); break;
        case 'N': PutValue(rec, kUpdateLastAt, kUpdateHasLastAt, value); break;
        case 'V':
            // Volume is four bytes on the wire but eight in the record, so it cannot go through
            // PutValue. Loading it unsigned before widening makes FF FF FF FF 4294967295 rather
            // than -1.
            StoreLE(rec + kUpdateVolumeAt, static_cast<int64_t>(LoadLE<uint32_t>(value)));
            StoreLE(rec + kUpdateHasVolumeAt, uint32_t{1});
            break;
        case 'A': PutValue(rec, kUpdateAmountAt, kUpdateHasAmountAt, value); break;
        case 'B': PutValue(rec, kUpdateBidAt, kUpdateHasBidAt, value); break;
        case 'S': PutValue(rec, kUpdateAskAt, kUpdateHasAskAt, value); break;
        default: break; // other tags carry nothing the client shows
        }
    }
    // `used` is at most the allocated size, so this only shortens: three codes with one dropped
    // leave two records.
    out.resize(used); // dropped stocks took no room
    return out;
}
