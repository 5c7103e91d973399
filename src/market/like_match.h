#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Matching with the rules of SQLite's built-in LIKE operator (no ESCAPE clause, the default
// case-insensitive mode), so that a lookup answered from memory gives exactly the rows the
// same LIKE query would:
// - text ends at its first NUL, as SQLite hands LIKE nul-terminated text;
// - characters are read the way SQLite reads UTF-8, invalid sequences included (a stray
//   continuation byte is a character of its own, a lead byte swallows every continuation
//   byte after it, overlong forms and surrogates read as U+FFFD);
// - case is ignored for the ASCII letters only;
// - '_' matches exactly one character and '%' any run of characters.

// Appends the characters of `text` as LIKE reads them, ASCII capitals folded to small letters.
void AppendLikeChars(std::string_view text, std::vector<char32_t>& out);

// One of 64 bits for a character (as AppendLikeChars gives it): a set of such bits for the
// first characters of a text lets a lookup pass over texts that cannot match.
inline uint64_t LikeCharBit(char32_t c)
{
    return uint64_t{1} << ((static_cast<uint32_t>(c) * 0x9E3779B1u) >> 26);
}

class LikePattern {
public:
    // `pattern` is the pattern text as it would be bound to the statement (UTF-8).
    explicit LikePattern(std::string_view pattern);

    // Bit s of the result (s = 0 .. maxShift, at most 31) is set when `text` (characters from
    // AppendLikeChars) is like s underscores followed by this pattern.
    uint32_t MatchShifts(const char32_t* text, size_t length, unsigned maxShift) const
    {
        return m_prefixOnly ? PrefixShifts(text, length, maxShift)
                            : GeneralShifts(text, length, maxShift);
    }

    // The characters before the first '%': how many, and the bits (LikeCharBit) of those that
    // are not '_'. A text matching at shift s holds them among its first s + HeadLength().
    size_t HeadLength() const { return m_segments.front().size; }
    uint64_t HeadBits() const { return m_headBits; }

    // Whether `text` is like this pattern.
    bool Matches(const char32_t* text, size_t length) const
    {
        return (MatchShifts(text, length, 0) & 1u) != 0;
    }

private:
    struct Segment {
        size_t begin;  // into m_chars
        size_t size;
        size_t firstLiteral;  // index of the first character that is not '_', or size
    };

    bool SegmentAt(const Segment& seg, const char32_t* text) const
    {
        const char32_t* p = m_chars.data() + seg.begin;
        for (size_t k = seg.firstLiteral; k < seg.size; ++k) {
            if (p[k] != U'_' && p[k] != text[k])
                return false;
        }
        return true;
    }

    // The common form "text%" (no other '%'): only the start of the text matters.
    uint32_t PrefixShifts(const char32_t* text, size_t length, unsigned maxShift) const
    {
        const Segment& first = m_segments.front();
        if (length < first.size)
            return 0;
        size_t last = length - first.size;
        if (last > maxShift)
            last = maxShift;
        if (first.firstLiteral == first.size)
            return last >= 31 ? 0xFFFFFFFFu : (2u << last) - 1u;
        const char32_t lead = m_chars[first.begin + first.firstLiteral];
        const char32_t* at = text + first.firstLiteral;
        uint32_t mask = 0;
        for (size_t s = 0; s <= last; ++s) {
            if (at[s] == lead && SegmentAt(first, text + s))
                mask |= 1u << s;
        }
        return mask;
    }

    uint32_t GeneralShifts(const char32_t* text, size_t length, unsigned maxShift) const;
    // Where the segments after the first, each after a '%', can start at the latest, or -1
    // when they match nowhere.
    ptrdiff_t LatestRestStart(const char32_t* text, size_t length) const;

    std::vector<char32_t> m_chars;
    std::vector<Segment> m_segments;  // split at '%'; one segment means no '%' at all
    bool m_prefixOnly = false;        // two segments, the second empty
    uint64_t m_headBits = 0;
};
