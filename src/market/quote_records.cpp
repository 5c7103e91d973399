#include "market/quote_records.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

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
        for (size_t i = 0; i < sizeof u; ++i)
            u |= static_cast<U>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    return std::bit_cast<T>(u);
}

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
    std::memset(field, 0, N);
    if (!text.empty())
        std::memcpy(field, text.data(), text.size() < N ? text.size() : N - 1);
}

} // namespace

// ---- QuoteReportRecord

QuoteReportRecord QuoteReportRecord::Decode(const char* b)
{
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
    std::memcpy(r.market, b + 8, sizeof r.market);
    std::memcpy(r.code, b + 13, sizeof r.code);
    r.prevClose = LoadLE<float>(b + 24);
    r.open = LoadLE<float>(b + 28);
    r.high = LoadLE<float>(b + 32);
    r.low = LoadLE<float>(b + 36);
    r.last = LoadLE<float>(b + 40);
    r.volume = LoadLE<int64_t>(b + 48);
    r.amount = LoadLE<float>(b + 56);
    r.bid = LoadLE<float>(b + 60);
    r.ask = LoadLE<float>(b + 68);
    r.hasPrevClose = LoadLE<uint32_t>(b + 80);
    r.hasOpen = LoadLE<uint32_t>(b + 84);
    r.hasHigh = LoadLE<uint32_t>(b + 88);
    r.hasLow = LoadLE<uint32_t>(b + 92);
    r.hasLast = LoadLE<uint32_t>(b + 96);
    r.hasVolume = LoadLE<uint32_t>(b + 100);
    r.hasAmount = LoadLE<uint32_t>(b + 104);
    r.hasBid = LoadLE<uint32_t>(b + 108);
    r.hasAsk = LoadLE<uint32_t>(b + 116);
    return r;
}

void QuoteUpdateRecord::EncodeTo(char* b) const
{
    std::memset(b, 0, kQuoteUpdateSize);
    std::memcpy(b + 8, market, sizeof market);
    std::memcpy(b + 13, code, sizeof code);
    StoreLE(b + 24, prevClose);
    StoreLE(b + 28, open);
    StoreLE(b + 32, high);
    StoreLE(b + 36, low);
    StoreLE(b + 40, last);
    StoreLE(b + 48, volume);
    StoreLE(b + 56, amount);
    StoreLE(b + 60, bid);
    StoreLE(b + 68, ask);
    StoreLE(b + 80, hasPrevClose);
    StoreLE(b + 84, hasOpen);
    StoreLE(b + 88, hasHigh);
    StoreLE(b + 92, hasLow);
    StoreLE(b + 96, hasLast);
    StoreLE(b + 100, hasVolume);
    StoreLE(b + 104, hasAmount);
    StoreLE(b + 108, hasBid);
    StoreLE(b + 116, hasAsk);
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

constexpr size_t kItemSize = 5;

// The code text of a `C` value: the decimal number right-aligned in six places with leading
// zeros ("%6s" with the spaces turned into zeros, so -5 gives "0000-5"). Empty when it would
// not fit the code field together with its NUL.
std::string_view CodeText(int32_t value, char (&buf)[16])
{
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    size_t len = static_cast<size_t>(res.ptr - digits);
    if (len >= sizeof(QuoteUpdateRecord::code))
        return {};
    size_t pad = len < 6 ? 6 - len : 0;
    std::memset(buf, '0', pad);
    std::memcpy(buf + pad, digits, len);
    return std::string_view(buf, pad + len);
}

} // namespace

std::string ExpandIncrementalReport(std::string_view nodePath, std::string_view body)
{
    std::string_view market;
    if (nodePath.find("\\SH\\") != std::string_view::npos)
        market = "SH";
    else if (nodePath.find("\\SZ\\") != std::string_view::npos)
        market = "SZ";
    else
        return {};

    std::string out;
    QuoteUpdateRecord rec;
    rec.SetMarket(market);
    bool seenCode = false;
    bool dropping = false; // the open stock's code did not fit: its values go nowhere

    const size_t items = body.size() / kItemSize;
    for (size_t i = 0; i < items; ++i) {
        const char* item = body.data() + i * kItemSize;
        const char* value = item + 1;
        switch (item[0]) {
        case 'C': {
            if (seenCode) {
                if (!dropping) {
                    size_t at = out.size();
                    out.resize(at + kQuoteUpdateSize);
                    rec.EncodeTo(out.data() + at);
                }
                rec = QuoteUpdateRecord();
                rec.SetMarket(market);
            }
            seenCode = true;
            char buf[16];
            std::string_view code = CodeText(LoadLE<int32_t>(value), buf);
            dropping = code.empty();
            rec.SetCode(code);
            break;
        }
        case 'L': rec.prevClose = LoadLE<float>(value); rec.hasPrevClose = 1; break;
        case 'O': rec.open = LoadLE<float>(value); rec.hasOpen = 1; break;
        case 'H': rec.high = LoadLE<float>(value); rec.hasHigh = 1; break;
        case 'D': rec.low = LoadLE<float>(value); rec.hasLow = 1; break;
        case 'N': rec.last = LoadLE<float>(value); rec.hasLast = 1; break;
        case 'V': rec.volume = static_cast<int64_t>(LoadLE<uint32_t>(value)); rec.hasVolume = 1; break;
        case 'A': rec.amount = LoadLE<float>(value); rec.hasAmount = 1; break;
        case 'B': rec.bid = LoadLE<float>(value); rec.hasBid = 1; break;
        case 'S': rec.ask = LoadLE<float>(value); rec.hasAsk = 1; break;
        default: break; // other tags carry nothing the client shows
        }
    }
    if (seenCode && !dropping) {
        size_t at = out.size();
        out.resize(at + kQuoteUpdateSize);
        rec.EncodeTo(out.data() + at);
    }
    return out;
}
