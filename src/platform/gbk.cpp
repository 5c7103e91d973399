#include "platform/gbk.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include <iconv.h>

namespace {

// iconv descriptors are not thread-safe and costly to open, so each thread keeps its own.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on an invalid or unconvertible sequence appends `replacement` and skips
    // one input byte, or one whole UTF-8 sequence when the source is UTF-8.
    std::string Convert(std::string_view in, std::string_view replacement, bool utf8Source)
    {
        std::string out;
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            return out;
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        out.resize(in.size() * 4 + 16);
        char* src = const_cast<char*>(in.data());
        size_t srcLeft = in.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        while (srcLeft > 0) {
            size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            if (r != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                size_t used = out.size() - dstLeft;
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dstLeft = out.size() - used;
                continue;
            }
            // EILSEQ or EINVAL: replace one unit and go on.
            size_t used = out.size() - dstLeft;
            if (dstLeft < replacement.size()) {
                out.resize(out.size() * 2 + replacement.size());
                dst = out.data() + used;
                dstLeft = out.size() - used;
            }
            std::memcpy(dst, replacement.data(), replacement.size());
            dst += replacement.size();
            dstLeft -= replacement.size();
            size_t n = 1;
            if (utf8Source) {
                while (n < srcLeft && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
                    ++n;
            }
            src += n;
            srcLeft -= n;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(out.size() - dstLeft);
        return out;
    }

private:
    iconv_t m_cd;
};

constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";
constexpr char16_t kReplacement = 0xFFFD;

Converter& GbkToUtf8Conv()
{
    thread_local Converter conv("UTF-8", "CP936");
    return conv;
}

Converter& Utf8ToGbkConv()
{
    thread_local Converter conv("CP936", "UTF-8");
    return conv;
}

// Decoding GBK through iconv costs a call and a state reset per text, which adds up over the
// thousands of names of a code table. The characters are instead looked up in a table that is
// filled once from iconv itself, so the results stay exactly those of iconv: every byte or
// byte pair that it decodes to a character maps to that character, anything else is invalid.
constexpr unsigned kLeadFirst = 0x81;
constexpr unsigned kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40;
constexpr unsigned kTrailLast = 0xFE;

struct GbkDecodeTable {
    bool available = false;        // iconv knows the code page
    char16_t single[0x80] = {};    // bytes 0x80-0xFF standing alone; 0: none
    char16_t pair[kLeadLast - kLeadFirst + 1][kTrailLast - kTrailFirst + 1] = {};
};

// The one character iconv decodes from exactly these bytes, or 0.
char16_t DecodeOneByIconv(iconv_t cd, const char* bytes, size_t size)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes);
    size_t srcLeft = size;
    unsigned char out[16];
    char* dst = reinterpret_cast<char*>(out);
    size_t dstLeft = sizeof out;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0
        || sizeof out - dstLeft != 4)
        return 0;
    const uint32_t cp = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16
        | uint32_t(out[3]) << 24;
    // Every GBK character lies in the Basic Multilingual Plane outside the surrogates; a
    // character that did not would be left to count as invalid.
    if (cp == 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return static_cast<char16_t>(cp);
}

std::unique_ptr<GbkDecodeTable> BuildDecodeTable()
{
    auto table = std::make_unique<GbkDecodeTable>();
    const iconv_t cd = iconv_open("UTF-32LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return table;
    table->available = true;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        table->single[b - 0x80] = DecodeOneByIconv(cd, &byte, 1);
    }
    for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead) {
        for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            table->pair[lead - kLeadFirst][trail - kTrailFirst] = DecodeOneByIconv(cd, bytes, 2);
        }
    }
    iconv_close(cd);
    return table;
}

const GbkDecodeTable& DecodeTable()
{
    static const std::unique_ptr<GbkDecodeTable> table = BuildDecodeTable();
    return *table;
}

// The width of the character at p[i] (i < n), by the same rules as DecodeGbk below.
size_t CharWidth(const GbkDecodeTable& table, const unsigned char* p, size_t n, size_t i)
{
    const unsigned b = p[i];
    if (b < 0x80 || table.single[b - 0x80] != 0)
        return 1;
    if (b >= kLeadFirst && b <= kLeadLast && i + 1 < n) {
        const unsigned trail = p[i + 1];
        if (trail >= kTrailFirst && trail <= kTrailLast
            && table.pair[b - kLeadFirst][trail - kTrailFirst] != 0)
            return 2;
    }
    return 1;
}

// Calls emit(char16_t) for each character of `gbk` as iconv decodes it, with U+FFFD for each
// byte where no character starts, after which decoding goes on with the next byte.
template <class Emit>
void DecodeGbk(const GbkDecodeTable& table, std::string_view gbk, Emit&& emit)
{
    const auto* p = reinterpret_cast<const unsigned char*>(gbk.data());
    const size_t n = gbk.size();
    size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        if (b < 0x80) {
            emit(static_cast<char16_t>(b));
            ++i;
            continue;
        }
        if (CharWidth(table, p, n, i) == 2) {
            emit(table.pair[b - kLeadFirst][p[i + 1] - kTrailFirst]);
            i += 2;
            continue;
        }
        const char16_t c = table.single[b - 0x80];
        emit(c != 0 ? c : kReplacement);
        ++i;
    }
}

} // namespace

size_t GbkCharWidth(std::string_view text, size_t at)
{
    if (at >= text.size())
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const GbkDecodeTable& table = DecodeTable();
    if (!table.available) {
        // Without the table the byte rules of the code page stand in for it.
        const unsigned b = p[at];
        if (b >= kLeadFirst && b <= kLeadLast && at + 1 < text.size()) {
            const unsigned trail = p[at + 1];
            if (trail >= kTrailFirst && trail <= kTrailLast && trail != 0x7F)
                return 2;
        }
        return 1;
    }
    return CharWidth(table, p, text.size(), at);
}

bool IsValidGbk(std::string_view bytes)
{
    if (IsAscii(bytes))
        return true;
    const GbkDecodeTable& table = DecodeTable();
    if (!table.available)
        return false;
    bool valid = true;
    DecodeGbk(table, bytes, [&valid](char16_t c) { valid = valid && c != kReplacement; });
    return valid;
}

bool IsValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            const unsigned cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            const unsigned cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12)
                | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
            if (cp < 0x10000 || cp > 0x10FFFF)
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::string_view bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return false;
    return true;
}

std::string GbkToUtf8(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::string(gbk);
    const GbkDecodeTable& table = DecodeTable();
    if (!table.available)
        return GbkToUtf8Conv().Convert(gbk, kUtf8Replacement, false);
    // Every byte gives at most three bytes of UTF-8. A short text (a stock name) is made on the
    // stack first, so that its string is allocated once at its size, if at all.
    constexpr size_t kShort = 32;
    char shortBuffer[kShort * 3];
    std::string out;
    if (gbk.size() > kShort)
        out.assign(gbk.size() * 3, '\0');
    char* const begin = gbk.size() > kShort ? out.data() : shortBuffer;
    char* q = begin;
    DecodeGbk(table, gbk, [&q](char16_t c) {
        if (c < 0x80) {
            *q++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *q++ = static_cast<char>(0xC0 | (c >> 6));
            *q++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *q++ = static_cast<char>(0xE0 | (c >> 12));
            *q++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *q++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    });
    if (begin == shortBuffer)
        return std::string(shortBuffer, static_cast<size_t>(q - shortBuffer));
    out.resize(static_cast<size_t>(q - out.data()));
    return out;
}

std::string Utf8ToGbk(std::string_view utf8)
{
    if (IsAscii(utf8))
        return std::string(utf8);
    return Utf8ToGbkConv().Convert(utf8, "?", true);
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    const size_t n = utf8.size();
    auto cont = [&](size_t k) {
        return k < n && (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                cp = 0xFFFD;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6)
                | (utf8[i + 3] & 0x3F);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF)
                cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00
            && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::u16string GbkToUtf16(std::string_view gbk)
{
    if (IsAscii(gbk))
        return std::u16string(gbk.begin(), gbk.end());
    const GbkDecodeTable& table = DecodeTable();
    if (!table.available)
        return Utf8ToUtf16(GbkToUtf8(gbk));
    std::u16string out;
    out.reserve(gbk.size());
    DecodeGbk(table, gbk, [&out](char16_t c) { out.push_back(c); });
    return out;
}

std::string_view CutGbk(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // Characters are stepped over as the decoder reads them, so the cut never separates the
    // two bytes of a character, nor joins a lead byte to a byte the decoder reads on its own.
    size_t i = 0;
    while (i < maxBytes) {
        const size_t width = GbkCharWidth(text, i);
        if (i + width > maxBytes)
            break;
        i += width;
    }
    return text.substr(0, i);
}
