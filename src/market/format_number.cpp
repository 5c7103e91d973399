#include "market/format_number.h"

// The quote texts follow a rule defined on decimal text ("%f", cut, parse, add, print, cut).
// Doing it with the C library costs two printf calls and a parse per number; this reproduces
// the same text exactly with integer arithmetic on the binary value, and keeps the text
// method only for values it cannot cover exactly (non-finite, 2^64 and above, or more digits
// than a double holds exactly).

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
// 10^-a as the nearest doubles, the values pow(10, -a) gives.
constexpr double kStep[] = {1.0, 0.1, 0.01, 0.001, 0.0001, 0.00001};
constexpr uint64_t kExactLimit = uint64_t{1} << 53;
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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
    unsigned k = static_cast<unsigned>(-e);
    // Dropping the mantissa's trailing zero bits keeps the arithmetic in 64 bits for most
    // values, floats widened to double above all.
    const unsigned tz = static_cast<unsigned>(std::countr_zero(m));
    if (tz >= k) {
        f.ip = m >> k;
        return true;
    }
    m >>= tz;
    k -= tz;
    uint64_t q = 0;
    if (k <= 44) {
        // fracBits * 10^6 < 2^(k+20) fits in 64 bits.
        f.ip = m >> k;
        const uint64_t p = (m & ((uint64_t{1} << k) - 1)) * 1000000u;
        q = p >> k;
        const uint64_t rest = p & ((uint64_t{1} << k) - 1);
        const uint64_t half = uint64_t{1} << (k - 1);
        if (rest > half || (rest == half && (q & 1) != 0))
            ++q;
    } else {
        uint64_t fracBits = m;
        if (k < 64) {
            f.ip = m >> k;
            fracBits = m & ((uint64_t{1} << k) - 1);
        }
        // fracBits * 10^6 < 2^73: from k = 75 on it stays below half a unit of the sixth
        // decimal.
        if (k >= 75)
            return true;
        using u128 = unsigned __int128;
        const u128 p = static_cast<u128>(fracBits) * 1000000u;
        q = static_cast<uint64_t>(p >> k);
        const u128 rest = p & ((u128{1} << k) - 1);
        const u128 half = u128{1} << (k - 1);
        if (rest > half || (rest == half && (q & 1) != 0))
            ++q;
    }
    if (q == 1000000) {
        q = 0;
        ++f.ip;
    }
    f.frac = static_cast<uint32_t>(q);
    return true;
}

// Writes the sign, the integer digits and the first D (0..6) decimals; no point for D = 0.
template <int D>
std::string_view WriteFixed(const Fixed6& f, char* out)
{
    char* p = out;
    if (f.neg)
        *p++ = '-';
    p = std::to_chars(p, p + 24, f.ip).ptr;
    if constexpr (D > 0) {
        *p++ = '.';
        uint32_t kept = f.frac / kPow10[6 - D];
        for (int i = D - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + kept % 10);
            kept /= 10;
        }
        p += D;
    }
    return std::string_view(out, static_cast<size_t>(p - out));
}

// The rounding steps done on the text itself, for the values the exact integer path does
// not cover (non-finite, 2^64 and above, or too many digits for an exact quotient).
std::string_view FormatByText(double x, int decimals, char* out)
{
    char text[kFormatNumberMax];
    size_t len = static_cast<size_t>(
        std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 6).ptr - text);
    const char* point = static_cast<const char*>(std::memchr(text, '.', len));
    if (decimals < 0 || point == nullptr
        || len - static_cast<size_t>(point - text) - 1 < static_cast<size_t>(decimals) + 1) {
        std::memcpy(out, text, len);
        return std::string_view(out, len);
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
    return std::string_view(out, keep);
}

// Rounds the exact six-decimal value to D = 0..5 places the way the text rule does: from a
// digit 5 at place D + 1, the text cut there is parsed, one unit of place D is added away from
// zero, and the sum is written with six decimals again before the cut.
template <int D>
std::string_view RoundAndCut(double x, Fixed6 f, char* out)
{
    constexpr uint64_t scale = kPow10[D + 1];
    const uint32_t head = f.frac / kPow10[5 - D]; // the first D + 1 decimals
    if (head % 10 >= 5) {
        // The text cut after D + 1 places is K / 10^(D+1); with K below 2^53 both are exact
        // doubles, so their quotient is the correctly rounded parse of that text.
        if (f.ip >= (kExactLimit - head) / scale)
            return FormatByText(x, D, out);
        const uint64_t k = f.ip * scale + head;
        double t = static_cast<double>(k) / static_cast<double>(scale);
        if (f.neg)
            t = -t;
        const double u = t >= 0.00001 ? t + kStep[D] : t - kStep[D];
        if (!ToFixed6(u, f))
            return FormatByText(x, D, out);
    }
    return WriteFixed<D>(f, out);
}

// Below this integer part the same rounding is plain integer arithmetic: the parsed cut t and
// t ± 10^-D are then exact to well under half a unit of the sixth decimal (|u| < 2^28 gives
// errors under 1.5 ulp < 1e-7), so writing u with six decimals gives exactly (K ± 10) units of
// 10^-(D+1), and the cut after D decimals is (K + 5) / 10 with the sign of x. For D up to 4
// a positive t is at least 0.00005, so it always takes the "+" branch.
constexpr uint64_t kIntegerRoundingLimit = uint64_t{1} << 27;

template <int D>
std::string_view RoundAndCutInteger(const Fixed6& f, char* out)
{
    const uint64_t k = f.ip * kPow10[D + 1] + f.frac / kPow10[5 - D];
    uint64_t r = (k + 5) / 10; // in units of 10^-D
    // Written backwards, ending 32 bytes into the buffer: the text is at most 28 bytes here.
    char* end = out + 32;
    char* p = end;
    if constexpr (D == 2) {
        p -= 2;
        std::memcpy(p, kTwoDigits + 2 * (r % 100), 2);
        r /= 100;
    } else {
        for (int i = 0; i < D; ++i) {
            *--p = static_cast<char>('0' + r % 10);
            r /= 10;
        }
    }
    if constexpr (D > 0)
        *--p = '.';
    while (r >= 100) {
        p -= 2;
        std::memcpy(p, kTwoDigits + 2 * (r % 100), 2);
        r /= 100;
    }
    if (r >= 10) {
        p -= 2;
        std::memcpy(p, kTwoDigits + 2 * r, 2);
    } else {
        *--p = static_cast<char>('0' + r);
    }
    if (f.neg)
        *--p = '-';
    return std::string_view(p, static_cast<size_t>(end - p));
}

template <int D>
std::string_view Format(double x, const Fixed6& f, char* out)
{
    if constexpr (D <= 4) {
        if (f.ip < kIntegerRoundingLimit)
            return RoundAndCutInteger<D>(f, out);
    }
    return RoundAndCut<D>(x, f, out);
}

} // namespace

std::string_view FormatNumberView(double x, int decimals, char* out)
{
    Fixed6 f;
    if (!ToFixed6(x, f))
        return FormatByText(x, decimals, out);
    switch (decimals) {
    case 0: return Format<0>(x, f, out);
    case 1: return Format<1>(x, f, out);
    case 2: return Format<2>(x, f, out);
    case 3: return Format<3>(x, f, out);
    case 4: return Format<4>(x, f, out);
    case 5: return Format<5>(x, f, out);
    default: return WriteFixed<6>(f, out); // nothing to round: the six-decimal text
    }
}

std::string FormatNumber(double value, int decimals)
{
    char buf[kFormatNumberMax];
    return std::string(FormatNumberView(value, decimals, buf));
}
