/*
 * Checks how a body of five-byte items, one tag byte and four value bytes, becomes a block of
 * 128-byte update records. Small helpers build the body, ExpandIncrementalReport expands it, and
 * the block that comes back is decoded through QuoteUpdateRecord or compared as raw bytes. The
 * first two tests pin the byte layout of the records, which the later ones rely on when they
 * decode. ReferenceExpansion applies the same rules a second time in plain steps, and the last
 * test holds both results against each other on random bodies.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "market/quote_records.h"

namespace {

const char kShPath[] = "Root\\SH\\HQ\\smallupdatepart.SRPT";
const char kSzPath[] = "Root\\SZ\\HQ\\smallupdatepart.SRPT";

// Item('C', 600000) gives the bytes 43 C0 27 09 00. A float goes out as its bit pattern, and the
// assertion turns a wider argument, such as a double, into a compile error.
template <typename T>
std::string Item(char tag, T value)
{
    static_assert(sizeof(T) == 4);
    std::string item(5, '\0');
    item[0] = tag;
    std::memcpy(item.data() + 1, &value, 4); // the test host is little-endian, like the wire
    return item;
}

std::string C(int32_t code) { return Item('C', code); }
std::string F(char tag, float value) { return Item(tag, value); }

// Copying instead of casting the pointer allows offsets such as 23 or 43, which are not aligned
// for their types. The range is not checked here, so the caller asserts the size of bytes first.
template <typename T>
T At(const std::string& bytes, size_t offset)
{
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

std::vector<QuoteUpdateRecord> Records(const std::string& block)
{
    std::vector<QuoteUpdateRecord> out;
    // A remainder shorter than one record is left out silently, so a test that cares about the
    // exact length has to check the block's size itself.
    for (size_t at = 0; at + kQuoteUpdateSize <= block.size(); at += kQuoteUpdateSize)
        out.push_back(QuoteUpdateRecord::Decode(block.data() + at));
    return out;
}

// The expansion record by record through QuoteUpdateRecord, written as plainly as possible:
// the in-place expansion must give exactly these bytes.
std::string ReferenceExpansion(const char* market, std::string_view body)
{
    std::string out;
    QuoteUpdateRecord rec;
    // seenCode tells values before the first C from those of a known stock; dropping marks a stock
    // whose code does not fit. A record is written when its stock ends, at the next C or at the
    // end of the body.
    bool seenCode = false, dropping = false;
    auto flush = [&] {
        if (seenCode && !dropping)
            out += rec.Encode();
    };
    for (size_t at = 0; at + 5 <= body.size(); at += 5) {
        const char tag = body[at];
        uint32_t u;
        // The four bytes are kept both as an integer and as a float with the same bits; the tag
        // decides which one is used.
        std::memcpy(&u, body.data() + at + 1, 4);
        float f;
        std::memcpy(&f, &u, 4);
        switch (tag) {
        case 'C': {
            flush();
            // The first C must not clear the record, because values that came before it belong to
            // the first stock. Each later C must, or the previous stock's values and flags would
            // carry over.
            if (seenCode)
                rec = QuoteUpdateRecord();
            seenCode = true;
            std::string code = std::to_string(static_cast<int32_t>(u));
            // The zeros go in front of the whole text, sign included: 1 becomes "000001" and -5
            // becomes "0000-5".
            if (code.size() < 6)
                code.insert(0, 6 - code.size(), '0');
            // Ten bytes hold the code and its NUL, so nine characters are the limit. Values of a
            // dropped stock still land in rec, but flush skips them and the next C clears them.
            dropping = code.size() > 9;
            rec.SetMarket(market);
            rec.SetCode(dropping ? "" : code);
            break;
        }
        case 'L': rec.prevClose = f; rec.hasPrevClose = 1; break;
        case 'O': rec.open = f; rec.hasOpen = 1; break;
        case 'H': rec.high = f; rec.hasHigh = 1; break;
        case 'D': rec.low = f; rec.hasLow = 1; break;
        case 'N': rec.last = f; rec.hasLast = 1; break;
        // Taken from the unsigned u, so 4000000000 stays positive in the wider field instead of
        // turning into -294967296.
        case 'V': rec.volume = u; rec.hasVolume = 1; break;
        case 'A': rec.amount = f; rec.hasAmount = 1; break;
        case 'B': rec.bid = f; rec.hasBid = 1; break;
        case 'S': rec.ask = f; rec.hasAsk = 1; break;
        // An unknown tag still uses up its five bytes, which keeps the following items in step.
        default: break;
        }
    }
    // The last stock has no C after it, so it is written here.
    flush();
    return out;
}

} // namespace

TEST(QuoteRecords, ReportRecordLayoutRoundTripsAtAnyAlignment)
{
    QuoteReportRecord r;
    r.leading = 0x0102030405060708ull;
    r.SetMarket("SZ");
    r.SetCode("000001");
    r.prevClose = 10.5f;
    r.open = 10.6f;
    r.high = 11.0f;
    r.low = 10.1f;
    r.last = 10.9f;
    // A negative volume also proves the upper half of the eight bytes at offset 43, which must
    // then be all ones.
    r.volume = -5;
    r.amount = 1.5e9f;
    r.bid = 10.89f;
    r.ask = 10.91f;
    const std::string bytes = r.Encode();
    ASSERT_EQ(bytes.size(), 71u);
    EXPECT_EQ(At<uint64_t>(bytes, 0), 0x0102030405060708ull);
    EXPECT_EQ(bytes.substr(8, 5), std::string("SZ\0\0\0", 5));
    EXPECT_EQ(bytes.substr(13, 10), std::string("000001\0\0\0\0", 10));
    EXPECT_EQ(At<float>(bytes, 23), 10.5f);
    EXPECT_EQ(At<float>(bytes, 35), 10.1f);
    EXPECT_EQ(At<float>(bytes, 39), 10.9f);
    EXPECT_EQ(At<int64_t>(bytes, 43), -5);
    EXPECT_EQ(At<float>(bytes, 51), 1.5e9f);
    EXPECT_EQ(At<float>(bytes, 55), 10.89f);
    EXPECT_EQ(At<float>(bytes, 63), 10.91f);

    // Decoding from an odd address inside a larger block.
    const std::string shifted = "x" + bytes;
    const QuoteReportRecord d = QuoteReportRecord::Decode(shifted.data() + 1);
    EXPECT_EQ(d.Encode(), bytes);
    EXPECT_EQ(d.Market(), "SZ");
    EXPECT_EQ(d.Code(), "000001");

    // A code field without a NUL reads as its ten bytes and no further.
    std::string full = bytes;
    std::memset(full.data() + 13, '9', 10);
    EXPECT_EQ(QuoteReportRecord::Decode(full.data()).Code(), "9999999999");
}

TEST(QuoteRecords, UpdateRecordLayoutKeepsUnwrittenBytesZero)
{
    QuoteUpdateRecord u;
    u.SetMarket("SH");
    u.SetCode("600000");
    u.last = 8.5f;
    u.hasLast = 1;
    u.volume = 4000000000ll;
    u.hasVolume = 1;
    u.ask = 8.51f;
    u.hasAsk = 1;
    const std::string bytes = u.Encode();
    ASSERT_EQ(bytes.size(), 128u);
    // Comparing the whole block covers what was not set as well: the other fields and flags, and
    // the gap between last, which ends at 44, and volume at 48.
    std::string expect(128, '\0');
    std::memcpy(expect.data() + 8, "SH", 2);
    std::memcpy(expect.data() + 13, "600000", 6);
    std::memcpy(expect.data() + 40, &u.last, 4);
    std::memcpy(expect.data() + 48, &u.volume, 8);
    std::memcpy(expect.data() + 68, &u.ask, 4);
    const uint32_t one = 1;
    std::memcpy(expect.data() + 96, &one, 4);
    std::memcpy(expect.data() + 100, &one, 4);
    std::memcpy(expect.data() + 116, &one, 4);
    EXPECT_EQ(bytes, expect);
    EXPECT_EQ(QuoteUpdateRecord::Decode(bytes.data()).Encode(), bytes);
}

TEST(IncrementalReport, ExpandsItemsIntoOneRecordPerStock)
{
    const std::string body = F('N', 7.25f) // before the first C: belongs to the first stock
        + C(600000) + F('L', 7.0f) + F('O', 7.1f) + F('H', 7.5f) + F('D', 6.9f)
        + Item('V', uint32_t{4000000000u}) + F('A', 2.5e8f) + F('B', 7.24f) + F('S', 7.26f)
        + Item('E', 1) + Item('z', 2) + Item('\xFF', 3) // tags the client does not read
        + C(1) + F('N', 12.0f);
    const std::string block = ExpandIncrementalReport(kSzPath, body);
    ASSERT_EQ(block.size(), 2 * kQuoteUpdateSize);
    const auto recs = Records(block);

    const QuoteUpdateRecord& a = recs[0];
    EXPECT_EQ(a.Market(), "SZ");
    EXPECT_EQ(a.Code(), "600000");
    EXPECT_EQ(a.last, 7.25f);
    EXPECT_EQ(a.prevClose, 7.0f);
    EXPECT_EQ(a.open, 7.1f);
    EXPECT_EQ(a.high, 7.5f);
    EXPECT_EQ(a.low, 6.9f);
    EXPECT_EQ(a.volume, 4000000000ll); // unsigned on the wire, high half zero
    EXPECT_EQ(a.amount, 2.5e8f);
    EXPECT_EQ(a.bid, 7.24f);
    EXPECT_EQ(a.ask, 7.26f);
    EXPECT_TRUE(a.hasLast && a.hasPrevClose && a.hasOpen && a.hasHigh && a.hasLow && a.hasVolume
                && a.hasAmount && a.hasBid && a.hasAsk);

    const QuoteUpdateRecord& b = recs[1];
    EXPECT_EQ(b.Code(), "000001");
    EXPECT_EQ(b.last, 12.0f);
    EXPECT_EQ(b.hasLast, 1u);
    // One sum covers the other eight flags; any value left over from the first stock would make it
    // nonzero.
    EXPECT_EQ(b.hasPrevClose + b.hasOpen + b.hasHigh + b.hasLow + b.hasVolume + b.hasAmount
                  + b.hasBid + b.hasAsk,
              0u);
    EXPECT_EQ(b.prevClose, 0.0f);
}

TEST(IncrementalReport, MarketComesFromTheNodePath)
{
    const std::string body = C(600000) + F('N', 1.0f);
    EXPECT_EQ(Records(ExpandIncrementalReport(kShPath, body)).at(0).Market(), "SH");
    EXPECT_EQ(Records(ExpandIncrementalReport(kSzPath, body)).at(0).Market(), "SZ");
    EXPECT_EQ(Records(ExpandIncrementalReport("Root\\SH\\SZ\\x.SRPT", body)).at(0).Market(), "SH");
    EXPECT_EQ(ExpandIncrementalReport("Root\\HK\\HQ\\smallupdatepart.SRPT", body), "");
    EXPECT_EQ(ExpandIncrementalReport("Root/SH/HQ/smallupdatepart.SRPT", body), "");
}

TEST(IncrementalReport, CodeTextsAndCodesThatDoNotFit)
{
    struct Case {
        int32_t value;
        const char* code; // nullptr: the stock is dropped
    } cases[] = {
        {1, "000001"},
        {399001, "399001"},
        {0, "000000"},
        {-5, "0000-5"},
        {123456789, "123456789"},  // nine characters still fit with the NUL
        {-12345678, "-12345678"},
        {1234567890, nullptr},
        {-123456789, nullptr},
        {INT32_MIN, nullptr},
    };
    for (const auto& c : cases) {
        // The odd stock sits between two good ones; its values must not leak into them.
        const std::string body = C(600000) + F('N', 1.0f) + C(c.value) + F('N', 2.0f) + F('L', 3.0f)
            + C(600001) + F('H', 4.0f);
        // A code that fits gives three records, otherwise two. Values of the middle stock that
        // went astray would show as 2.0 in the first record or as a set flag in the last.
        const auto recs = Records(ExpandIncrementalReport(kShPath, body));
        ASSERT_EQ(recs.size(), c.code != nullptr ? 3u : 2u) << c.value;
        EXPECT_EQ(recs.front().Code(), "600000");
        EXPECT_EQ(recs.front().last, 1.0f);
        EXPECT_EQ(recs.front().hasPrevClose, 0u);
        EXPECT_EQ(recs.back().Code(), "600001");
        EXPECT_EQ(recs.back().hasLast + recs.back().hasPrevClose, 0u);
        if (c.code != nullptr) {
            EXPECT_EQ(recs[1].Code(), c.code);
            EXPECT_EQ(recs[1].last, 2.0f);
        }
    }
    // A first stock that does not fit takes the values before it along.
    const auto recs = Records(ExpandIncrementalReport(kShPath, F('N', 9.0f) + C(INT32_MIN) + C(2)));
    // INT32_MIN has eleven characters as text, so its stock is dropped, and the 9.0 waiting for
    // the first C goes with it rather than to stock 2.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].Code(), "000002");
    EXPECT_EQ(recs[0].hasLast, 0u);
}

TEST(IncrementalReport, OddBodies)
{
    const std::string body = C(600000) + F('N', 5.0f);
    // The tails below are C strings, so they hold no zero bytes; their lengths of one to four
    // cover each possible size of a partial item.
    const std::string whole = ExpandIncrementalReport(kShPath, body);
    // A trailing partial item is ignored, whatever its tag.
    for (const char* tail : {"N", "C\x01", "V\x01\x02", "L\x01\x02\x03"})
        EXPECT_EQ(ExpandIncrementalReport(kShPath, body + tail), whole) << tail;
    EXPECT_EQ(ExpandIncrementalReport(kShPath, ""), "");
    EXPECT_EQ(ExpandIncrementalReport(kShPath, F('N', 5.0f) + F('L', 4.0f)), ""); // no C at all
    // A repeated tag: the later value counts.
    EXPECT_EQ(Records(ExpandIncrementalReport(kShPath, body + F('N', 6.0f))).at(0).last, 6.0f);
}

TEST(IncrementalReport, AnyBodyGivesWholeWellFormedRecords)
{
    // The fixed seed gives the same bodies on each run, so the round number printed on a failure
    // is enough to find the body again.
    std::mt19937 rng(7);
    // The explicit length of 14 is needed because the list contains a NUL, which would otherwise
    // end it after the Z.
    const std::string tags("CLOHDNVABSEZ\0\xFF", 14);
    for (int round = 0; round < 3000; ++round) {
        std::string body(rng() % 700, '\0');
        // Some rounds are long and dense in codes, so that records fill a large block.
        if (round % 10 == 0)
            body.resize(5 * (rng() % 4000));
        for (char& ch : body)
            ch = static_cast<char>(rng());
        // Half the rounds use mostly real tags so that records actually come out.
        if (round % 2 == 0)
            for (size_t i = 0; i < body.size(); i += 5)
                body[i] = tags[rng() % tags.size()];
        const std::string block = ExpandIncrementalReport(kShPath, body);
        ASSERT_EQ(block, ReferenceExpansion("SH", body)) << round;
        ASSERT_EQ(block.size() % kQuoteUpdateSize, 0u);
        for (const QuoteUpdateRecord& r : Records(block)) {
            ASSERT_EQ(r.Market(), "SH");
            ASSERT_LE(r.Code().size(), 9u);
            // Six comes from the zero padding, nine from the room in the code field. Random codes
            // often exceed that, so dropped stocks are exercised here too.
            ASSERT_GE(r.Code().size(), 6u);
        }
        // Decoding and encoding again must change nothing, so a stray byte outside the fields
        // would show up as a difference.
        for (size_t at = 0; at < block.size(); at += kQuoteUpdateSize)
            ASSERT_EQ(QuoteUpdateRecord::Decode(block.data() + at).Encode(), block.substr(at, kQuoteUpdateSize));
    }
}
