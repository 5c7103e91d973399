#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "link/packet_codec.h"
#include "link/packets.h"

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
