#include "market/like_match.h"

namespace {

constexpr char32_t kOneChar = U'_';
constexpr char32_t kAnyRun = U'%';

// Value bits carried by each lead byte 0xC0..0xFF, as SQLite's reader takes them.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

} // namespace

void AppendLikeChars(std::string_view text, std::vector<char32_t>& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end && *p != 0) {
        uint32_t c = *p++;
        if (c >= 0xC0) {
            c = kLeadBits[c - 0xC0];
            while (p < end && (*p & 0xC0) == 0x80)
                c = (c << 6) + (*p++ & 0x3Fu);  // wraps like the 32-bit original
            if (c < 0x80 || (c & 0xFFFFF800u) == 0xD800u || (c & 0xFFFFFFFEu) == 0xFFFEu)
                c = 0xFFFD;
        } else if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
        out.push_back(static_cast<char32_t>(c));
    }
}

LikePattern::LikePattern(std::string_view pattern)
{
    AppendLikeChars(pattern, m_chars);
    size_t begin = 0;
    for (size_t i = 0; i <= m_chars.size(); ++i) {
        if (i < m_chars.size() && m_chars[i] != kAnyRun)
            continue;
        Segment seg{begin, i - begin, i - begin};
        for (size_t k = 0; k < seg.size; ++k) {
            if (m_chars[begin + k] != kOneChar) {
                seg.firstLiteral = k;
                break;
            }
        }
        m_segments.push_back(seg);
        begin = i + 1;
    }
    m_prefixOnly = m_segments.size() == 2 && m_segments[1].size == 0;
    const Segment& head = m_segments.front();
    for (size_t k = 0; k < head.size; ++k)
        if (m_chars[head.begin + k] != kOneChar)
            m_headBits |= LikeCharBit(m_chars[head.begin + k]);
}

ptrdiff_t LikePattern::LatestRestStart(const char32_t* text, size_t length) const
{
    // The last segment is pinned to the end of the text (it is empty when the pattern ends
    // in '%'); the ones between go as far right as they fit, which leaves the most room
    // for the first segment.
    const Segment& last = m_segments.back();
    if (last.size > length || !SegmentAt(last, text + (length - last.size)))
        return -1;
    size_t end = length - last.size;
    for (size_t i = m_segments.size() - 2; i >= 1; --i) {
        const Segment& seg = m_segments[i];
        if (seg.size > end)
            return -1;
        size_t j = end - seg.size;
        while (!SegmentAt(seg, text + j)) {
            if (j == 0)
                return -1;
            --j;
        }
        end = j;
    }
    return static_cast<ptrdiff_t>(end);
}

uint32_t LikePattern::GeneralShifts(const char32_t* text, size_t length, unsigned maxShift) const
{
    const Segment& first = m_segments.front();
    uint32_t mask = 0;
    if (m_segments.size() == 1) {
        // No '%': the whole text must have exactly the pattern's length.
        if (length >= first.size) {
            size_t s = length - first.size;
            if (s <= maxShift && SegmentAt(first, text + s))
                mask |= 1u << s;
        }
        return mask;
    }
    ptrdiff_t limit = LatestRestStart(text, length);
    if (limit < 0)
        return 0;
    const size_t room = static_cast<size_t>(limit);
    if (first.size > room)
        return 0;
    size_t lastShift = room - first.size;
    if (lastShift > maxShift)
        lastShift = maxShift;
    if (first.firstLiteral == first.size) {
        // Only '_' before the first '%': every shift that leaves room matches.
        return lastShift >= 31 ? 0xFFFFFFFFu : (2u << lastShift) - 1u;
    }
    const char32_t lead = m_chars[first.begin + first.firstLiteral];
    for (size_t s = 0; s <= lastShift; ++s) {
        if (text[s + first.firstLiteral] == lead && SegmentAt(first, text + s))
            mask |= 1u << s;
    }
    return mask;
}
