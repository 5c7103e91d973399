#include "market/format_number.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// 10^-a as the nearest doubles, the values pow(10, -a) gives.
constexpr double kStep[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001};
constexpr uint64_t kExactLimit = uint64_t{1} << 53;

// A value as "%f" writes it: sign, integer part and six decimals.
struct Fixed6 {
    bool neg = false;
    uint64_t ip = 0;
    uint32_t frac = 0; // 0 .. 999999
};

// The exact six-decimal rounding of x (half to even on its binary value, as printf does),
// for finite values below 2^64 in magnitude; false otherwise.
bool ToFixed6(double x, Fixed6& f)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    f.neg = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t m = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF)
        return false;
    int e = -1074;
    if (biased != 0) {
        m |= uint64_t{1} << 52;
        e = biased - 1075;
    }
    f.ip = 0;
    f.frac = 0;
    if (m == 0)
        return true;
    if (e >= 0) {
        // A normal m has bit 52 set, so from e = 12 on the value reaches 2^64.
        if (e >= 12)
            return false;
        f.ip = m << e;
        return true;
    }
    const unsigned k = static_cast<unsigned>(-e);
    uint64_t fracBits = m;
    if (k < 64) {
        f.ip = m >> k;
        fracBits = m & ((uint64_t{1} << k) - 1);
    }
    // fracBits * 10^6 < 2^73: from k = 75 on it stays below half a unit of the sixth decimal.
    if (k >= 75)
        return true;
    using u128 = unsigned __int128;
    const u128 p = static_cast<u128>(fracBits) * 1000000u;
    uint64_t q = static_cast<uint64_t>(p >> k);
    const u128 rest = p & ((u128{1} << k) - 1);
    const u128 half = u128{1} << (k - 1);
    if (rest > half || (rest == half && (q & 1) != 0))
        ++q;
    if (q == 1000000) {
        q = 0;
        ++f.ip;
    }
    f.frac = static_cast<uint32_t>(q);
    return true;
}

// Writes the sign, the integer digits and the first `decimals` (0..6) decimals; no point
// when `decimals` is 0.
size_t WriteFixed(const Fixed6& f, int decimals, char* out)
{
    char* p = out;
    if (f.neg)
        *p++ = '-';
    p = std::to_chars(p, p + 24, f.ip).ptr;
    if (decimals > 0) {
        *p++ = '.';
        uint32_t frac = f.frac;
        char digits[6];
        for (int i = 5; i >= 0; --i) {
            digits[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        std::memcpy(p, digits, static_cast<size_t>(decimals));
        p += decimals;
    }
    return static_cast<size_t>(p - out);
}

// The rounding steps done on the text itself, for the values the exact integer path does
// not cover (non-finite, 2^64 and above, or too many digits for an exact quotient).
size_t FormatByText(double x, int decimals, char* out)
{
    char text[kFormatNumberMax];
    size_t len = static_cast<size_t>(
        std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 6).ptr - text);
    const char* point = static_cast<const char*>(std::memchr(text, '.', len));
    if (decimals < 0 || point == nullptr
        || len - static_cast<size_t>(point - text) - 1 < static_cast<size_t>(decimals) + 1) {
        std::memcpy(out, text, len);
        return len;
    }
    if (point[decimals + 1] >= '5') {
        double t = 0;
        std::from_chars(text, point + decimals + 2, t);
        const double u = t >= 0.00001 ? t + kStep[decimals] : t - kStep[decimals];
        len = static_cast<size_t>(
            std::to_chars(text, text + sizeof text, u, std::chars_format::fixed, 6).ptr - text);
        point = static_cast<const char*>(std::memchr(text, '.', len));
    }
    const size_t keep = static_cast<size_t>(point - text) + (decimals == 0 ? 0 : decimals + 1);
    std::memcpy(out, text, keep);
    return keep;
}

} // namespace

size_t FormatNumberTo(double x, int decimals, char* out)
{
    Fixed6 f;
    if (!ToFixed6(x, f))
        return FormatByText(x, decimals, out);
    if (decimals < 0 || decimals > 5)
        return WriteFixed(f, 6, out);

    const uint32_t head = f.frac / kPow10[5 - decimals]; // the first decimals + 1 decimals
    if (head % 10 >= 5) {
        // The text cut after decimals + 1 places is K / 10^(decimals+1); with K below 2^53
        // both are exact doubles, so their quotient is the correctly rounded parse of the text.
        const uint64_t scale = kPow10[decimals + 1];
        if (f.ip >= (kExactLimit - head) / scale)
            return FormatByText(x, decimals, out);
        const uint64_t k = f.ip * scale + head;
        double t = static_cast<double>(k) / static_cast<double>(scale);
        if (f.neg)
            t = -t;
        const double u = t >= 0.00001 ? t + kStep[decimals] : t - kStep[decimals];
        if (!ToFixed6(u, f))
            return FormatByText(x, decimals, out);
    }
    return WriteFixed(f, decimals, out);
}

std::string FormatNumber(double value, int decimals)
{
    char buf[kFormatNumberMax];
    return std::string(buf, FormatNumberTo(value, decimals, buf));
}
