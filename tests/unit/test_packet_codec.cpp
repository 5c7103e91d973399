#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "code_table_data.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "market/quote_records.h"
#include "market/stock_type.h"
#include "platform/gbk.h"

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string Block(uint32_t s, uint32_t o, std::string_view stored)
{
    std::string b(8, '\0');
    PutU32(b.data(), s);
    PutU32(b.data() + 4, o);
    b.append(stored);
    b.push_back('\0');
    return b;
}

std::string Frame(std::string_view block)
{
    std::string f(4, '\0');
    PutU32(f.data(), static_cast<uint32_t>(block.size()));
    f.append(block);
    return f;
}

std::string Zlib(std::string_view data)
{
    uLongf len = compressBound(data.size());
    std::string out(len, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &len,
                       reinterpret_cast<const Bytef*>(data.data()), data.size()),
              Z_OK);
    out.resize(len);
    return out;
}

// Every packet that comes out of the buffer, unpacked; "!" marks a broken block.
std::vector<std::string> Drain(FrameBuffer& buffer)
{
    std::vector<std::string> out;
    std::string_view block;
    while (buffer.Next(block) == SplitStatus::Frame) {
        std::string packet;
        out.push_back(UnpackBlock(block, packet) == UnpackStatus::Ok ? packet : "!");
    }
    return out;
}


// The block unpacked the plain way, with zlib's one-call decompression: the reference the
// link's inflater must agree with on every block. The buffer has one byte to spare so that a
// stream longer than claimed shows even when the claim is 0 (uncompress cannot tell then).
UnpackStatus ZlibUnpack(std::string_view block, std::string& packet)
{
    packet.clear();
    if (block.size() < kBlockOverhead)
        return UnpackStatus::Broken;
    const uint32_t s = GetU32(block.data());
    const uint32_t o = GetU32(block.data() + 4);
    if (o > kMaxWireBytes || uint64_t(o) > uint64_t(s) * kMaxInflateRatio)
        return UnpackStatus::Corrupt;
    if (block.size() - kBlockHeadSize < s)
        return UnpackStatus::Broken;
    std::string out(size_t(o) + 1, '\0');
    uLongf len = o + 1;
    if (s == o) {
        out.assign(block.substr(kBlockHeadSize, o));
    } else if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                          reinterpret_cast<const Bytef*>(block.data() + kBlockHeadSize), s) != Z_OK
               || len != o) {
        return UnpackStatus::Broken;
    }
    out.resize(o);
    packet = std::move(out);
    return UnpackStatus::Ok;
}

// A zlib stream of `data` made with the given deflate settings.
std::string Deflate(std::string_view data, int level, int windowBits, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Unpacks `block` both ways and describes the first difference that matters, or "" when
// there is none. Whatever zlib accepts must come out byte for byte the same, and whatever
// zlib rejects must be rejected too, with one exception: the inflater tolerates a few things
// that no compressor writes and zlib refuses (values of the fixed codes that the format
// leaves unused, a run of code lengths that overruns its table). A damaged stream whose
// damage hits only those can still inflate to the claimed size with the right checksum; it
// may then be accepted, but only when it gives back exactly the bytes that were packed.
std::string Disagreement(std::string_view block, const std::string* packed = nullptr)
{
    std::string ours = "stale", theirs;
    const UnpackStatus a = UnpackBlock(block, ours);
    const UnpackStatus b = ZlibUnpack(block, theirs);
    if (a == UnpackStatus::Ok && b == UnpackStatus::Broken && packed != nullptr)
        return ours == *packed ? "" : "accepted a damaged stream with other bytes";
    if (a != b)
        return "status " + std::to_string(int(a)) + " vs zlib " + std::to_string(int(b));
    if (ours != theirs)
        return "packet differs";
    return "";
}

// The block itself and damaged versions of it, each of which must be judged as zlib judges
// it: bit flips and overwritten bytes anywhere in the stream, cut streams, wrong claimed
// sizes, bad header fields, a bad checksum and bytes after the end of the stream.
std::vector<std::string> BlockAndDamagedVersions(std::string_view packed, uint32_t o,
                                                 std::mt19937& random, int flips)
{
    const auto s = static_cast<uint32_t>(packed.size());
    std::vector<std::string> blocks = {Block(s, o, packed)};
    auto stream = [&](const std::string& z) { return Block(static_cast<uint32_t>(z.size()), o, z); };
    for (int i = 0; i < flips; ++i) {
        std::string z(packed);
        z[random() % z.size()] ^= static_cast<char>(1u << (random() % 8));
        blocks.push_back(stream(z));
        z.assign(packed);
        const size_t at = random() % z.size();
        for (size_t k = at; k < std::min(z.size(), at + 1 + random() % 4); ++k)
            z[k] = static_cast<char>(random());
        blocks.push_back(stream(z));
    }
    for (uint32_t cut : {1u, 2u, 4u, 5u, s / 2, s - 1})
        if (cut > 0 && cut < s)
            blocks.push_back(stream(std::string(packed.substr(0, s - cut))));
    for (int delta : {-1, 1})
        if (o + delta != s)
            blocks.push_back(Block(s, o + delta, packed));
    std::string z(packed);
    z[0] = static_cast<char>((z[0] & 0xF0) | 7); // method 7, not deflate
    blocks.push_back(stream(z));
    z.assign(packed);
    z[0] = static_cast<char>(0x88);              // window of 2^16: too large
    blocks.push_back(stream(z));
    z.assign(packed);
    z[1] = static_cast<char>(z[1] ^ 0x01);       // header check fails
    blocks.push_back(stream(z));
    z.assign(packed);
    z[1] = static_cast<char>(z[1] | 0x20);       // preset dictionary asked for
    z[1] = static_cast<char>(z[1] + (31 - (((uint8_t)z[0] << 8) | (uint8_t)z[1]) % 31) % 31);
    blocks.push_back(stream(z));
    z.assign(packed);
    z.back() = static_cast<char>(z.back() ^ 0x40); // Adler-32 wrong
    blocks.push_back(stream(z));
    blocks.push_back(stream(std::string(packed) + "trailing bytes"));
    return blocks;
}

} // namespace

TEST(PacketCodec, HeartbeatFrameIsStoredAndExact)
{
    std::string frame;
    ASSERT_TRUE(FramePacket(BuildHeartbeat(), frame));
    EXPECT_EQ(frame, Bytes({0x15, 0, 0, 0, 0x0C, 0, 0, 0, 0x0C, 0, 0, 0, 0x0C, 0, 0, 0, 0x01, 0,
                            0, 0, 0x01, 0, 0, 0, 0x00}));
}

TEST(PacketCodec, NodeRequestIsCompressedAndRoundTrips)
{
    const std::string request = BuildNodeRequest(DT_NODE, "Root\\SH\\HQ\\all.RPT");
    ASSERT_EQ(request.size(), 70u);
    std::string frame;
    ASSERT_TRUE(FramePacket(request, frame));
    const uint32_t n = GetU32(frame.data());
    const uint32_t s = GetU32(frame.data() + 4);
    EXPECT_LT(s, 70u);
    EXPECT_EQ(GetU32(frame.data() + 8), 70u);
    EXPECT_EQ(n, s + 9);
    EXPECT_EQ(frame.size(), n + 4);
    EXPECT_EQ(frame.back(), '\0');

    std::string_view block;
    size_t size = 0;
    ASSERT_EQ(SplitFrame(frame, block, size), SplitStatus::Frame);
    EXPECT_EQ(size, frame.size());
    std::string packet;
    ASSERT_EQ(UnpackBlock(block, packet), UnpackStatus::Ok);
    EXPECT_EQ(packet, request);
}

TEST(PacketCodec, EmptyOrOversizedPacketIsNotPacked)
{
    std::string frame = "x";
    EXPECT_FALSE(FramePacket("", frame));
    EXPECT_TRUE(frame.empty());
    std::string block;
    EXPECT_FALSE(PackPacket("", block));
}

TEST(PacketCodec, StoredBlockIsTakenAsItStands)
{
    // Not a zlib stream at all: with s = o it must be handed over without inflating.
    const std::string raw = Bytes({0x0C, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
    std::string packet;
    ASSERT_EQ(UnpackBlock(Block(12, 12, raw), packet), UnpackStatus::Ok);
    EXPECT_EQ(packet, raw);
}

TEST(PacketCodec, BadBlocksAreBrokenButNotCorrupt)
{
    const std::string data(300, 'q');
    const std::string z = Zlib(data);
    const auto s = static_cast<uint32_t>(z.size());
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"shorter than 9", std::string(8, '\0')},
        {"inflates to more than o", Block(s, 299, z)},
        {"inflates to less than o", Block(s, 301, z)},
        {"stored bytes missing", Block(s + 5, 300, z)},
        {"not zlib", Block(10, 20, std::string(10, 'x'))},
    };
    for (const auto& c : cases) {
        std::string packet = "left";
        EXPECT_EQ(UnpackBlock(c.block, packet), UnpackStatus::Broken) << c.what;
        EXPECT_TRUE(packet.empty()) << c.what;
    }
    std::string packet;
    EXPECT_EQ(UnpackBlock(Block(s, 300, z), packet), UnpackStatus::Ok);
    EXPECT_EQ(packet, data);
}

TEST(PacketCodec, ClaimedSizesBeyondTheCapsAreCorrupt)
{
    std::string packet;
    // Unpacked length over the cap, even with enough stored bytes to make the ratio plausible.
    EXPECT_EQ(UnpackBlock(Block(1 << 20, kMaxWireBytes + 1, std::string(16, 'z')), packet),
              UnpackStatus::Corrupt);
    // More than zlib's largest expansion.
    EXPECT_EQ(UnpackBlock(Block(100, 100 * 1032 + 1, std::string(100, 'z')), packet),
              UnpackStatus::Corrupt);
    EXPECT_EQ(UnpackBlock(Block(0, 1, ""), packet), UnpackStatus::Corrupt);
    // At the ratio limit the block is judged by zlib, not by the cap.
    EXPECT_EQ(UnpackBlock(Block(100, 100 * 1032, std::string(100, 'z')), packet),
              UnpackStatus::Broken);

    std::string_view block;
    size_t size = 0;
    std::string prefix(4, '\0');
    PutU32(prefix.data(), kMaxWireBytes + 1);
    EXPECT_EQ(SplitFrame(prefix, block, size), SplitStatus::Corrupt);
    PutU32(prefix.data(), 0xFFFFFFFFu); // negative as a signed number
    EXPECT_EQ(SplitFrame(prefix, block, size), SplitStatus::Corrupt);
    PutU32(prefix.data(), kMaxWireBytes);
    EXPECT_EQ(SplitFrame(prefix, block, size), SplitStatus::NeedMore);
}

TEST(PacketCodec, InflaterAgreesWithZlibOnEveryKindOfStreamAndDamage)
{
    std::mt19937 random(1234);
    // n bytes drawn from the first `alphabet` letters, or from all 256 values when 0.
    auto bytes = [&](size_t n, int alphabet) {
        std::string d(n, '\0');
        for (char& c : d)
            c = static_cast<char>(alphabet == 0 ? random() : 'a' + random() % alphabet);
        return d;
    };
    std::vector<std::string> samples = {
        "",
        "x",
        std::string(70000, '\0'),           // long runs: distances and lengths at their ends
        bytes(5000, 0),                     // incompressible: stored deflate blocks
        bytes(40000, 4),                    // few symbols: short codes
        bytes(3000, 26),
        BuildNodeData("Root\\SH\\HQ\\all.RPT", bytes(71 * 40, 12)),
    };
    std::string text;
    while (text.size() < 100000)
        text += "Root\\SZ\\HQ\\smallupdatepart.SRPT " + std::to_string(random() % 100000) + ";";
    samples.push_back(text);

    struct Settings {
        int level, windowBits, strategy;
    } settings[] = {
        {6, 15, Z_DEFAULT_STRATEGY}, {0, 15, Z_DEFAULT_STRATEGY}, {1, 15, Z_DEFAULT_STRATEGY},
        {9, 15, Z_DEFAULT_STRATEGY}, {6, 9, Z_DEFAULT_STRATEGY},  {6, 15, Z_FIXED},
        {6, 15, Z_HUFFMAN_ONLY},     {6, 15, Z_RLE},              {6, 12, Z_FILTERED},
    };
    int checked = 0;
    for (const std::string& data : samples) {
        for (const Settings& st : settings) {
            const std::string z = Deflate(data, st.level, st.windowBits, st.strategy);
            const auto o = static_cast<uint32_t>(data.size());
            if (z.size() == o)
                continue; // would be a stored block, which is not inflated
            for (const std::string& block : BlockAndDamagedVersions(z, o, random, 60)) {
                ASSERT_EQ(Disagreement(block, &data), "")
                    << "data " << data.size() << " level " << st.level << " strategy "
                    << st.strategy << " block " << checked;
                ++checked;
            }
            std::string packet;
            ASSERT_EQ(UnpackBlock(Block(static_cast<uint32_t>(z.size()), o, z), packet),
                      UnpackStatus::Ok);
            ASSERT_EQ(packet, data);
        }
    }
    // Random bytes behind a valid header: mostly rejected, the same way.
    for (int i = 0; i < 3000; ++i) {
        const std::string z = "\x78\x9c" + bytes(1 + random() % 64, 0);
        ASSERT_EQ(Disagreement(Block(static_cast<uint32_t>(z.size()), random() % 300, z)), "") << i;
    }
}

TEST(PacketCodec, InflaterAgreesWithZlibOnRealQuoteBlocks)
{
    const std::string csv = SharesCsvPath();
    if (csv.empty())
        GTEST_SKIP() << "no shared market data";
    std::mt19937 random(99);
    std::uniform_real_distribution<float> price(2.0f, 90.0f);
    std::string reports[2];
    std::string updates[2];
    for (const SecurityRow& row : LoadShares(csv)) {
        const int m = row.market == MarketNumber("SH") ? 0 : 1;
        QuoteReportRecord r;
        r.SetMarket(m == 0 ? "SH" : "SZ");
        r.SetCode(row.code);
        r.prevClose = price(random);
        r.last = r.prevClose * 1.01f;
        r.volume = random() % 50000000;
        reports[m] += r.Encode();
        if (random() % 6 == 0) {
            const int32_t code = std::stoi(row.code);
            updates[m] += 'C' + std::string(reinterpret_cast<const char*>(&code), 4);
            updates[m] += 'N' + std::string(reinterpret_cast<const char*>(&r.last), 4);
        }
    }
    ASSERT_GT(reports[0].size(), 100000u);
    int checked = 0;
    for (int m = 0; m < 2; ++m) {
        const std::string market = m == 0 ? "SH" : "SZ";
        for (const std::string& packet :
             {BuildNodeData("Root\\" + market + "\\HQ\\all.RPT", reports[m]),
              BuildNodeData("Root\\" + market + "\\HQ\\smallupdatepart.SRPT", updates[m])}) {
            std::string block;
            ASSERT_TRUE(PackPacket(packet, block));
            const uint32_t s = GetU32(block.data());
            ASSERT_LT(s, packet.size());
            const std::string_view z = std::string_view(block).substr(kBlockHeadSize, s);
            for (const std::string& b : BlockAndDamagedVersions(z, packet.size(), random, 25)) {
                ASSERT_EQ(Disagreement(b, &packet), "") << market << " block " << checked;
                ++checked;
            }
            std::string unpacked;
            ASSERT_EQ(UnpackBlock(block, unpacked), UnpackStatus::Ok);
            ASSERT_EQ(unpacked, packet);
        }
    }
}

TEST(FrameBuffer, FramesInOneReadSplitReadsAndByteByByte)
{
    std::string one, two;
    ASSERT_TRUE(FramePacket(BuildHeartbeat(), one));
    ASSERT_TRUE(FramePacket(BuildNodeData("Root\\SH\\HQ\\all.RPT", std::string(500, 'r')), two));

    FrameBuffer buffer;
    buffer.Append(one + two);
    auto packets = Drain(buffer);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], BuildHeartbeat());
    EXPECT_EQ(packets[1].size(), 570u);
    EXPECT_EQ(buffer.Pending(), 0u);

    // Prefix arrived, block not yet: nothing comes out until the rest is there.
    buffer.Append(two.substr(0, 4));
    EXPECT_TRUE(Drain(buffer).empty());
    buffer.Append(two.substr(4, 10));
    EXPECT_TRUE(Drain(buffer).empty());
    buffer.Append(two.substr(14));
    EXPECT_EQ(Drain(buffer).size(), 1u);

    const std::string both = two + one;
    std::vector<std::string> got;
    for (char c : both) {
        buffer.Append(&c, 1);
        for (auto& p : Drain(buffer))
            got.push_back(p);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], BuildHeartbeat());
}

TEST(FrameBuffer, BrokenBlockCostsOnlyItsFrame)
{
    std::string good;
    ASSERT_TRUE(FramePacket(BuildHeartbeat(), good));
    FrameBuffer buffer;
    buffer.Append(Frame(Block(10, 20, std::string(10, 'x'))) + Frame("") + good);
    const auto packets = Drain(buffer);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], "!");
    EXPECT_EQ(packets[1], "!");
    EXPECT_EQ(packets[2], BuildHeartbeat());
}

TEST(FrameBuffer, CorruptPrefixConsumesNothingAndClearGivesMemoryBack)
{
    FrameBuffer buffer;
    std::string big(4, '\0');
    PutU32(big.data(), 0x7FFFFFFF);
    buffer.Append(big + "tail");
    std::string_view block;
    EXPECT_EQ(buffer.Next(block), SplitStatus::Corrupt);
    EXPECT_EQ(buffer.Pending(), 8u);
    EXPECT_LT(buffer.Capacity(), 1u << 20);

    // A large frame grows the buffer; emptying it and clearing gives the memory back.
    std::string frame;
    std::mt19937 random(7);
    std::string packet(4 << 20, '\0');
    for (char& c : packet)
        c = static_cast<char>(random());
    ASSERT_TRUE(FramePacket(packet, frame));
    buffer.Clear();
    for (size_t at = 0; at < frame.size(); at += 51200)
        buffer.Append(std::string_view(frame).substr(at, 51200));
    EXPECT_EQ(Drain(buffer).size(), 1u);
    EXPECT_LE(buffer.PeakCapacity(), 2 * frame.size() + 51200);
    buffer.Clear();
    EXPECT_EQ(buffer.Capacity(), 0u);
}

TEST(FrameBuffer, FloodOfSmallFramesKeepsCapacitySmall)
{
    std::string hb;
    ASSERT_TRUE(FramePacket(BuildHeartbeat(), hb));
    std::string stream;
    for (int i = 0; i < 400000; ++i)
        stream += hb;
    FrameBuffer buffer;
    size_t count = 0;
    // Reads that end mid-frame leave a tail to carry over.
    for (size_t at = 0, i = 0; at < stream.size(); ++i) {
        const size_t n = std::min<size_t>(51200 - (i % 25), stream.size() - at);
        buffer.Append(stream.data() + at, n);
        at += n;
        count += Drain(buffer).size();
    }
    EXPECT_EQ(count, 400000u);
    EXPECT_LE(buffer.PeakCapacity(), 256u * 1024u);
}

// ---- packet layouts

TEST(Packets, ClientPacketsHaveTheirLayouts)
{
    const std::string login = BuildLoginPacket("alice", "R3pass", 7);
    ASSERT_EQ(login.size(), 96u);
    EXPECT_EQ(GetU32(login.data()), 96u);
    EXPECT_EQ(GetU32(login.data() + 4), 1u);
    EXPECT_EQ(GetU32(login.data() + 8), 11u);
    EXPECT_EQ(login.substr(12, 6), std::string("alice\0", 6));
    EXPECT_EQ(login.substr(52, 7), std::string("R3pass\0", 7));
    EXPECT_EQ(GetU32(login.data() + 92), 7u);

    struct Case {
        std::string packet;
        size_t size;
        int32_t datatype;
    } cases[] = {
        {BuildHeartbeat(), 12, 1},
        {BuildGuestSignOff("guest01"), 52, 16},
        {BuildPopMsgClosed("a", "b"), 60, 17},
        {BuildInstallTag("u", "T1"), 62, 18},
        {BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\PopMsg\\Quorvex.msg"), 70, 103},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.packet.size(), c.size);
        PacketHeader h;
        ASSERT_TRUE(ReadPacketHeader(c.packet, h));
        EXPECT_EQ(h.length, c.size);
        EXPECT_EQ(h.version, 1u);
        EXPECT_EQ(h.datatype, c.datatype);
    }
    const std::string popup = BuildPopMsgClosed("first", "second");
    EXPECT_EQ(popup.substr(12, 6), std::string("first\0", 6));
    EXPECT_EQ(popup.substr(36, 7), std::string("second\0", 7));
    const std::string tag = BuildInstallTag("bob", "TAG");
    EXPECT_EQ(tag.substr(12, 4), std::string("bob\0", 4));
    EXPECT_EQ(tag.substr(52, 4), std::string("TAG\0", 4));
}

TEST(Packets, LongTextsAreCutToTheirLimitWithTerminator)
{
    const std::string longText(80, 'x');
    struct Case {
        std::string packet;
        size_t offset, field, limit;
    } cases[] = {
        {BuildLoginPacket(longText, "p", 0), 12, 40, 39},
        {BuildLoginPacket("u", longText, 0), 52, 40, 39},
        {BuildGuestSignOff(longText), 12, 40, 39},
        {BuildPopMsgClosed(longText, "b"), 12, 24, 23},
        {BuildPopMsgClosed("a", longText), 36, 24, 23},
        {BuildInstallTag("u", longText), 52, 10, 9},
        {BuildNodeRequest(DT_NODE, longText), 12, 58, 49},
    };
    for (const auto& c : cases) {
        const std::string field = c.packet.substr(c.offset, c.field);
        EXPECT_EQ(field.find('\0'), c.limit) << c.offset;
        EXPECT_EQ(field.find_first_not_of('\0', c.limit), std::string::npos) << c.offset;
    }
    // A double-byte character that would straddle the limit is left out whole.
    const std::string gbk = std::string(38, 'a') + "\xD6\xD0";
    const std::string login = BuildLoginPacket(gbk, "", 0);
    EXPECT_EQ(login.substr(12, 40), std::string(38, 'a') + std::string(2, '\0'));
    EXPECT_EQ(CutGbk("\xD6\xD0\xB9\xFA", 3), "\xD6\xD0");
    EXPECT_EQ(CutGbk("ab", 5), "ab");
}

TEST(Packets, TheCutEndsWhereTheDecoderEndsACharacter)
{
    // F8 D0 makes no character: the decoder reads F8 alone and then the character D0 41, so
    // a cut after two bytes must not keep D0.
    EXPECT_EQ(CutGbk("\xF8\xD0\x41", 2), "\xF8");
    EXPECT_EQ(CutGbk("\xF8\xD0\x41", 3), "\xF8\xD0\x41");
    EXPECT_EQ(GbkToUtf16("\xF8\xD0\x41"), (std::u16string{0xFFFD, 0x8825}));
    // A lead byte before an ASCII byte stands alone as well.
    EXPECT_EQ(CutGbk("\xD6" "a\xD6\xD0", 2), "\xD6" "a");

    // Over any bytes, a cut decodes to a prefix of what the whole text decodes to.
    std::mt19937 random(20);
    const std::string names = Utf8ToGbk("浦发银行万科Ａ中国平安*ST海龙");
    for (int i = 0; i < 3000; ++i) {
        std::string t(random() % 16, '\0');
        for (char& c : t)
            c = random() % 2 ? static_cast<char>(0x80 | random()) : names[random() % names.size()];
        const std::u16string whole = GbkToUtf16(t);
        for (size_t n = 0; n <= t.size(); ++n) {
            const std::u16string part = GbkToUtf16(CutGbk(t, n));
            ASSERT_EQ(whole.compare(0, part.size(), part), 0) << ::testing::PrintToString(t) << " " << n;
        }
    }
}

TEST(Packets, ReadersRoundTripBothDirections)
{
    LoginRequest login;
    ASSERT_TRUE(ReadLoginPacket(BuildLoginPacket("user", "rp", 42), login));
    EXPECT_EQ(login.user, "user");
    EXPECT_EQ(login.rePass, "rp");
    EXPECT_EQ(login.buildNumber, 42);
    EXPECT_FALSE(ReadLoginPacket(BuildGuestSignOff("x"), login));

    NodeRequest req;
    ASSERT_TRUE(ReadNodeRequest(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\SZ\\HQ\\399001.RPT"), req));
    EXPECT_EQ(req.datatype, DT_SUBSCRIBE_NODE);
    EXPECT_EQ(req.path, "Root\\SZ\\HQ\\399001.RPT");

    std::string a, b;
    ASSERT_TRUE(ReadPopMsgClosed(BuildPopMsgClosed("one", "two"), a, b));
    EXPECT_EQ(a + "/" + b, "one/two");
    ASSERT_TRUE(ReadInstallTag(BuildInstallTag("me", "T9"), a, b));
    EXPECT_EQ(a + "/" + b, "me/T9");
    ASSERT_TRUE(ReadGuestSignOff(BuildGuestSignOff("g1"), a));
    EXPECT_EQ(a, "g1");

    ResultText answer;
    ASSERT_TRUE(ReadLoginAnswer(BuildLoginAnswer(1, std::string(32, 'T')), answer));
    EXPECT_EQ(answer.result, 1);
    EXPECT_EQ(answer.text, std::string(32, 'T'));
    EXPECT_FALSE(ReadLoginAnswer(BuildHeartbeat(), answer)); // too short to hold a result
    ASSERT_TRUE(ReadSignOffAnswer(BuildSignOffAnswer(0, "n"), answer));
    EXPECT_EQ(answer.result, 0);

    // The kick reason keeps at most 49 bytes, never half a character.
    EXPECT_EQ(ReadKickReason(BuildKick("bye")), "bye");
    EXPECT_EQ(ReadKickReason(BuildKick(std::string(60, 'k'))), std::string(49, 'k'));
    EXPECT_EQ(ReadKickReason(BuildKick(std::string(48, 'k') + "\xD6\xD0")), std::string(48, 'k'));
    EXPECT_EQ(ReadKickReason(BuildHeartbeat()), "");

    EXPECT_EQ(ReadNodeInvalidPath(BuildNodeInvalid("Root\\X")), "Root\\X");

    NodeData node;
    const std::string data = BuildNodeData("Root\\SH\\HQ\\all.RPT", "BODY");
    ReadNodeData(data, node);
    EXPECT_EQ(node.path, "Root\\SH\\HQ\\all.RPT");
    ASSERT_TRUE(node.lengthValid);
    EXPECT_EQ(node.body, "BODY");
    // Bytes past the header's length are outside the body but inside the rest.
    const std::string padded = data + std::string(3, '\0');
    ReadNodeData(padded, node);
    EXPECT_EQ(node.body, "BODY");
    EXPECT_EQ(node.rest.size(), 7u);
    std::string shortLength = data;
    PutU32(shortLength.data(), 69);
    ReadNodeData(shortLength, node);
    EXPECT_FALSE(node.lengthValid);
    std::string longLength = data;
    PutU32(longLength.data(), static_cast<uint32_t>(data.size() + 1));
    ReadNodeData(longLength, node);
    EXPECT_FALSE(node.lengthValid);
}
