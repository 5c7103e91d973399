#include "market/code_table_snapshot.h"

#include <algorithm>

#include "market/like_match.h"
#include "market/pinyin.h"
#include "platform/gbk.h"

namespace {

// Longest typed text, in GBK bytes; it also bounds the positions searched.
constexpr size_t kMaxTypedBytes = 8;
// Characters at the start of each column whose bits a row keeps: a typed text of L bytes
// is at most L characters and is searched at positions 0 .. 8 - L, so it lies within them.
constexpr size_t kHeadChars = kMaxTypedBytes;

std::string_view TrimWhiteSpace(std::string_view s)
{
    constexpr std::string_view kWhite = " \t\n\v\f\r";
    size_t b = s.find_first_not_of(kWhite);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(kWhite);
    return s.substr(b, e - b + 1);
}

// The first eight characters of a text as LIKE reads them, one byte each: an ASCII character
// as itself (capitals already folded), anything else, and every place past the text's end, as
// 0x80, which no ASCII character of a typed text equals.
constexpr uint64_t kNoAscii = 0x8080808080808080ull;

uint64_t AsciiHead(const char32_t* chars, size_t length)
{
    uint64_t packed = kNoAscii;
    for (size_t k = 0; k < std::min<size_t>(length, 8); ++k)
        if (chars[k] < 0x80)
            packed = (packed & ~(uint64_t{0xFF} << (8 * k))) | (uint64_t{chars[k]} << (8 * k));
    return packed;
}

// A typed text of ASCII characters without '%' (the pattern "text%"), matched eight
// characters at a time: bit s of Shifts is set when the text (AsciiHead and length) holds the
// typed characters from position s on, '_' standing for any one character.
class AsciiPrefix {
public:
    // False when the typed text is not of that kind.
    bool Set(std::string_view typed, unsigned maxShift)
    {
        if (typed.empty() || typed.size() > 8)
            return false;
        m_size = typed.size();
        m_maxShift = maxShift;
        m_count = 0;
        for (size_t k = 0; k < typed.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(typed[k]);
            if (c == 0 || c >= 0x80 || c == '%')
                return false;
            if (c == '_')
                continue;
            const unsigned char folded = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
            m_at[m_count] = static_cast<unsigned>(k);
            m_repeated[m_count] = 0x0101010101010101ull * folded;
            ++m_count;
        }
        return true;
    }

    uint32_t Shifts(uint64_t ascii, int32_t length) const
    {
        if (length < static_cast<int32_t>(m_size))
            return 0;
        const unsigned last = std::min<unsigned>(m_maxShift, static_cast<unsigned>(length) - static_cast<unsigned>(m_size));
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
        uint64_t all = 0x8080808080808080ull;  // 0x80 in the bytes where a match may start
        for (size_t i = 0; i < m_count; ++i) {
            const uint64_t x = ascii ^ m_repeated[i];
            // 0x80 exactly in the bytes of x that are zero: the typed character is there.
            const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
            all &= zero >> (8 * m_at[i]);
        }
        // One bit per byte, byte s to bit s.
        const uint32_t mask = static_cast<uint32_t>(((all >> 7) * 0x0102040810204080ull) >> 56);
        return mask & ((2u << last) - 1u);
    }

private:
    size_t m_size = 0, m_count = 0;
    unsigned m_maxShift = 0;
    std::array<unsigned, 8> m_at{};
    std::array<uint64_t, 8> m_repeated{};
};

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

struct CodeTableSnapshot::Block {
    struct Span {
        uint32_t offset;
        int32_t length;  // -1: matches nothing
        uint64_t ascii = kNoAscii;  // AsciiHead of the text
    };
    enum { kCode, kName, kInitials };  // order of the returned texts

    std::vector<int64_t> rowids;
    std::vector<uint8_t> inMarkets;  // bit m: "Market=m" holds
    std::vector<int32_t> markets;
    std::vector<uint32_t> textEnds;  // 3 per row: ends of code, name, initials in `texts`
    std::string texts;               // the returned texts (GBK), one after another
    std::vector<Span> spans;         // kColumns per row
    std::vector<char32_t> chars;
    // Per row and searched text (code, initials, name, then all the alternative initials
    // together): LikeCharBit of their first kHeadChars characters. A text lacking a character
    // of the typed one there cannot match, and is not read.
    static constexpr int kHeads = kColumns + 1;
    std::vector<uint64_t> heads;
    std::vector<uint64_t> rowHeads;  // per row, all its heads together: most rows fail on it alone
    std::vector<uint32_t> altEnds;  // per row, the end of its alternative initials in altSpans
    std::vector<Span> altSpans;
    std::array<size_t, 2> inMarket = {};

    size_t Size() const { return rowids.size(); }

    void Reserve(size_t rows)
    {
        rowids.reserve(rows);
        inMarkets.reserve(rows);
        markets.reserve(rows);
        textEnds.reserve(rows * 3);
        texts.reserve(rows * 24);
        spans.reserve(rows * kColumns);
        chars.reserve(rows * 16);
        heads.reserve(rows * kHeads);
        rowHeads.reserve(rows);
        altEnds.reserve(rows);
        altSpans.reserve(rows * 2);
    }

    std::string_view Text(size_t row, int which) const
    {
        const size_t k = row * 3 + static_cast<size_t>(which);
        const size_t begin = k == 0 ? 0 : textEnds[k - 1];
        return std::string_view(texts).substr(begin, textEnds[k] - begin);
    }

    // A row's texts turn into the match's strings where they are to live: a lookup may return
    // tens of thousands, and a match made aside and moved in copies every text twice.
    void AppendMatch(size_t row, std::vector<CodeMatch>& out) const
    {
        const size_t k = row * 3;
        const std::string_view all(texts);
        const uint32_t b = k == 0 ? 0 : textEnds[k - 1];
        CodeMatch& m = out.emplace_back();
        m.code.assign(all.substr(b, textEnds[k] - b));
        m.name.assign(all.substr(textEnds[k], textEnds[k + 1] - textEnds[k]));
        m.initials.assign(all.substr(textEnds[k + 1], textEnds[k + 2] - textEnds[k + 1]));
        m.market = markets[row];
    }

    void AddText(const OptionalText& utf8)
    {
        if (utf8) {
            if (IsAscii(*utf8))
                texts.append(*utf8);
            else
                texts.append(Utf8ToGbk(*utf8));
        }
        textEnds.push_back(static_cast<uint32_t>(texts.size()));
    }

    void Add(const Row& row)
    {
        rowids.push_back(row.rowid);
        inMarkets.push_back(static_cast<uint8_t>((row.inMarket[0] ? 1 : 0) | (row.inMarket[1] ? 2 : 0)));
        for (int m = 0; m < 2; ++m)
            inMarket[m] += row.inMarket[m] ? 1 : 0;
        markets.push_back(row.market);
        AddText(row.code);
        if (row.nameGbk) {
            texts.append(*row.nameGbk);
            textEnds.push_back(static_cast<uint32_t>(texts.size()));
        } else {
            AddText(row.name);
        }
        AddText(row.initials);
        const OptionalText* columns[kColumns] = {&row.code, &row.initials, &row.name};
        const bool searchable[kColumns] = {row.searchable[0], row.searchable[2], row.searchable[1]};
        for (int c = 0; c < kColumns; ++c) {
            Span span{static_cast<uint32_t>(chars.size()), -1};
            uint64_t head = 0;
            if (*columns[c] && searchable[c]) {
                AppendLikeChars(**columns[c], chars);
                span.length = static_cast<int32_t>(chars.size() - span.offset);
                span.ascii = AsciiHead(chars.data() + span.offset, static_cast<size_t>(span.length));
                head = HeadOf(span);
            }
            spans.push_back(span);
            heads.push_back(head);
        }
        heads.push_back(AddAlternatives(row));
        uint64_t all = 0;
        for (int h = 0; h < kHeads; ++h)
            all |= heads[heads.size() - kHeads + static_cast<size_t>(h)];
        rowHeads.push_back(all);
    }

    uint64_t HeadOf(const Span& span) const
    {
        uint64_t head = 0;
        const size_t n = std::min<size_t>(static_cast<size_t>(span.length), kHeadChars);
        for (size_t k = 0; k < n; ++k)
            head |= LikeCharBit(chars[span.offset + k]);
        return head;
    }

    // The other readings' initials, less those that match exactly as the stored initials do.
    uint64_t AddAlternatives(const Row& row)
    {
        uint64_t head = 0;
        std::vector<std::string> own;
        const std::vector<std::string>* alternatives = row.alternatives;
        if (alternatives == nullptr && row.name) {
            // Read from the file: the stored initials may come from other tables than this
            // build's, so the name's own initials are searched too.
            std::string initials = GetPinyinInitials(Text(Size() - 1, kName), &own);
            if (!initials.empty())
                own.insert(own.begin(), std::move(initials));
            alternatives = &own;
        }
        if (alternatives != nullptr) {
            const bool stored = row.initials && row.searchable[2];
            for (const std::string& initials : *alternatives) {
                if (stored && SameIgnoringAsciiCase(initials, *row.initials))
                    continue;
                Span span{static_cast<uint32_t>(chars.size()), 0};
                AppendLikeChars(initials, chars);
                span.length = static_cast<int32_t>(chars.size() - span.offset);
                span.ascii = AsciiHead(chars.data() + span.offset, static_cast<size_t>(span.length));
                head |= HeadOf(span);
                altSpans.push_back(span);
            }
        }
        altEnds.push_back(static_cast<uint32_t>(altSpans.size()));
        return head;
    }

    void AddFrom(const Block& from, size_t i)
    {
        rowids.push_back(from.rowids[i]);
        inMarkets.push_back(from.inMarkets[i]);
        for (int m = 0; m < 2; ++m)
            inMarket[m] += (from.inMarkets[i] >> m) & 1;
        markets.push_back(from.markets[i]);
        for (int t = kCode; t <= kInitials; ++t) {
            texts.append(from.Text(i, t));
            textEnds.push_back(static_cast<uint32_t>(texts.size()));
        }
        heads.insert(heads.end(), from.heads.begin() + static_cast<ptrdiff_t>(i * kHeads),
                     from.heads.begin() + static_cast<ptrdiff_t>((i + 1) * kHeads));
        rowHeads.push_back(from.rowHeads[i]);
        auto copy = [&](Span span) {
            const uint32_t offset = span.offset;
            span.offset = static_cast<uint32_t>(chars.size());
            if (span.length > 0)
                chars.insert(chars.end(), from.chars.begin() + offset,
                             from.chars.begin() + offset + span.length);
            return span;
        };
        for (int c = 0; c < kColumns; ++c)
            spans.push_back(copy(from.spans[i * kColumns + c]));
        for (uint32_t a = i == 0 ? 0 : from.altEnds[i - 1]; a < from.altEnds[i]; ++a)
            altSpans.push_back(copy(from.altSpans[a]));
        altEnds.push_back(static_cast<uint32_t>(altSpans.size()));
    }
};

CodeTableSnapshot::CodeTableSnapshot() = default;
CodeTableSnapshot::~CodeTableSnapshot() = default;

CodeTableSnapshot::Builder::Builder(size_t rows) : m_block(std::make_shared<Block>())
{
    m_block->Reserve(rows);
}

void CodeTableSnapshot::Builder::Add(const Row& row)
{
    m_block->Add(row);
}

size_t CodeTableSnapshot::Builder::Size() const
{
    return m_block->Size();
}

std::shared_ptr<const CodeTableSnapshot> CodeTableSnapshot::Builder::Finish(
    const CodeTableSnapshot* base, int32_t dropMarket)
{
    auto snapshot = std::make_shared<CodeTableSnapshot>();
    if (base != nullptr) {
        for (const auto& block : base->m_blocks) {
            const size_t drop = dropMarket == 0 || dropMarket == 1 ? block->inMarket[dropMarket] : 0;
            if (drop == 0) {
                snapshot->m_blocks.push_back(block);  // shared, not copied
            } else if (drop < block->Size()) {
                auto kept = std::make_shared<Block>();
                kept->Reserve(block->Size() - drop);
                for (size_t i = 0; i < block->Size(); ++i)
                    if (((block->inMarkets[i] >> dropMarket) & 1) == 0)
                        kept->AddFrom(*block, i);
                snapshot->m_blocks.push_back(std::move(kept));
            }
        }
    }
    if (m_block->Size() > 0)
        snapshot->m_blocks.push_back(std::move(m_block));
    m_block = std::make_shared<Block>();

    // New rows get rowids above the old ones unless the largest rowid has been used, when
    // SQLite picks free ones at random: then the blocks are merged in rowid order.
    bool ordered = true;
    int64_t last = INT64_MIN;
    for (const auto& block : snapshot->m_blocks) {
        if (!block->rowids.empty() && block->rowids.front() <= last)
            ordered = false;
        if (!std::is_sorted(block->rowids.begin(), block->rowids.end()))
            ordered = false;
        if (!block->rowids.empty())
            last = block->rowids.back();
    }
    if (!ordered) {
        std::vector<std::pair<const Block*, size_t>> rows;
        for (const auto& block : snapshot->m_blocks)
            for (size_t i = 0; i < block->Size(); ++i)
                rows.emplace_back(block.get(), i);
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.first->rowids[a.second] < b.first->rowids[b.second];
        });
        auto merged = std::make_shared<Block>();
        merged->Reserve(rows.size());
        for (const auto& [block, i] : rows)
            merged->AddFrom(*block, i);
        snapshot->m_blocks.assign(1, std::move(merged));
    }
    return snapshot;
}

size_t CodeTableSnapshot::Size() const
{
    size_t n = 0;
    for (const auto& block : m_blocks)
        n += block->Size();
    return n;
}

size_t CodeTableSnapshot::CountInMarket(int32_t market) const
{
    size_t n = 0;
    if (market == 0 || market == 1)
        for (const auto& block : m_blocks)
            n += block->inMarket[market];
    return n;
}

int CodeTableSnapshot::Search(std::string_view typedGbk, std::vector<CodeMatch>& out) const
{
    const std::string_view typed = TrimWhiteSpace(typedGbk);
    if (typed.empty() || typed.size() > kMaxTypedBytes)
        return 0;
    const unsigned maxShift = static_cast<unsigned>(kMaxTypedBytes - typed.size());
    // The typed text may hold '_' and '%', which act as wildcards.
    std::string pattern = GbkToUtf8(typed);
    pattern.push_back('%');
    const LikePattern like(pattern);

    // A text lacking a character of the typed text near its start is passed over unread.
    const uint64_t need = like.HeadLength() + maxShift <= kHeadChars ? like.HeadBits() : 0;
    // What users type, codes and initials, needs no more than each text's first eight
    // characters, a byte each.
    AsciiPrefix prefix;
    const bool ascii = prefix.Set(typed, maxShift);

    // The rows that match, in row order, with the positions they match at; then the matches
    // position by position, placed by a count of each position's matches.
    struct RowHit {
        const Block* block;
        uint32_t row;
        uint32_t shifts;
    };
    std::vector<RowHit> hits;
    hits.reserve(std::min<size_t>(Size(), 1024));
    std::array<size_t, kMaxTypedBytes + 1> perShift{};
    for (const auto& block : m_blocks) {
        const char32_t* chars = block->chars.data();
        const Block::Span* spans = block->spans.data();
        const uint64_t* heads = block->heads.data();
        const uint64_t* rowHeads = block->rowHeads.data();
        const uint32_t* altEnds = block->altEnds.data();
        const Block::Span* altSpans = block->altSpans.data();
        auto match = [&](const Block::Span& text) {
            return ascii ? prefix.Shifts(text.ascii, text.length)
                         : like.MatchShifts(chars + text.offset, static_cast<size_t>(text.length), maxShift);
        };
        for (size_t row = 0; row < block->Size(); ++row) {
            if ((rowHeads[row] & need) != need)
                continue;
            const uint64_t* head = heads + row * Block::kHeads;
            const Block::Span* span = spans + row * kColumns;
            uint32_t shifts = 0;
            for (int c = 0; c < kColumns; ++c) {
                if ((head[c] & need) == need && span[c].length >= 0)
                    shifts |= match(span[c]);
            }
            if ((head[kColumns] & need) == need) {
                for (uint32_t a = row == 0 ? 0 : altEnds[row - 1]; a < altEnds[row]; ++a)
                    shifts |= match(altSpans[a]);
            }
            if (shifts == 0)
                continue;
            hits.push_back({block.get(), static_cast<uint32_t>(row), shifts});
            for (uint32_t rest = shifts; rest != 0; rest &= rest - 1)
                ++perShift[static_cast<size_t>(__builtin_ctz(rest))];
        }
    }
    std::array<size_t, kMaxTypedBytes + 1> next{};
    size_t total = 0;
    for (size_t s = 0; s < perShift.size(); ++s) {
        next[s] = total;
        total += perShift[s];
    }
    std::vector<const RowHit*> ordered(total);
    for (const RowHit& hit : hits)
        for (uint32_t rest = hit.shifts; rest != 0; rest &= rest - 1)
            ordered[next[static_cast<size_t>(__builtin_ctz(rest))]++] = &hit;
    out.reserve(out.size() + total);
    for (const RowHit* hit : ordered)
        hit->block->AppendMatch(hit->row, out);
    return static_cast<int>(total);
}
