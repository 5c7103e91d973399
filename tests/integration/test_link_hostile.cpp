#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zlib.h>

#include "config/settings.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "link_peer.h"
#include "market/code_table.h"
#include "test_paths.h"

// A peer that sends what no honest quote server sends. In every case the link thread must
// keep running, its memory must stay bounded, a lost stream must be reported so the session
// control can reconnect, and a new connection must work normally.

namespace {

std::string Frame(std::string_view block)
{
    std::string f(4, '\0');
    PutU32(f.data(), static_cast<uint32_t>(block.size()));
    f.append(block);
    return f;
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

std::string Framed(std::string_view packet)
{
    std::string frame;
    FramePacket(packet, frame);
    return frame;
}

std::string ReportNode()
{
    std::string record(71, '\0');
    std::memcpy(record.data() + 8, "SH", 2);
    std::memcpy(record.data() + 13, "600000", 6);
    return BuildNodeData("Root\\SH\\HQ\\all.RPT", record);
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(hub.Start(6000));
        hub.Subscribe(inbox);
        NodeConsumers consumers;
        consumers.settings = &settings;
        consumers.hub = &hub;
        consumers.codeTable = &codes;
        consumers.indexStore = &indexes;
        link = std::make_unique<LinkOnThread>(consumers);
        link->link->SetOwner(&owner);
        link->link->SetLoginState(&state);
        link->link->SetClock([this] { return clock.load(); });
        state.logined = true;
        ASSERT_TRUE(Connect());
    }
    void TearDown() override
    {
        link.reset();
        hub.Unsubscribe(inbox);
        hub.Stop();
    }

    bool Connect()
    {
        const int accepted = peer.accepted;
        link->Run([this] {
            link->link->CreateSocket();
            link->link->Connect("127.0.0.1", peer.Port());
        });
        return WaitUntil([&] { return peer.accepted == accepted + 1 && peer.Connected() && Connected(); });
    }
    bool Connected()
    {
        bool connected = false;
        link->Run([&] { connected = link->link->IsConnected(); });
        return connected;
    }
    size_t Lost() const
    {
        size_t n = 0;
        for (const auto& e : owner.entries)
            n += e.id == WMU_LINK_STATUS && e.wParam == LINK_LOST;
        return n;
    }
    size_t Pending()
    {
        size_t n = 0;
        link->Run([&] { n = link->link->BufferPending(); });
        return n;
    }
    size_t BufferPeak()
    {
        size_t n = 0;
        link->Run([&] { n = link->link->BufferPeakCapacity(); });
        return n;
    }
    size_t PacketPeak()
    {
        size_t n = 0;
        link->Run([&] { n = link->link->PacketPeakCapacity(); });
        return n;
    }
    // A heartbeat echo moves the last beat: the link reads and handles frames.
    bool Beats()
    {
        const uint32_t now = clock += 1000;
        peer.Send(BuildHeartbeat());
        return WaitUntil([&] { return link->link->LastBeat() == now; });
    }
    // The link thread answers, and a new connection carries frames again.
    void ExpectRecovers()
    {
        EXPECT_TRUE(link->Alive());
        ASSERT_TRUE(Connect());
        EXPECT_TRUE(Beats());
    }

    CSettings settings;
    CHQManager hub;
    CDataHandle inbox;
    CCodeTable codes;
    IndexStore indexes;
    QuotePeer peer;
    MessageLog owner;
    FakeLoginState state;
    std::atomic<uint32_t> clock{1000};
    std::unique_ptr<LinkOnThread> link;
};

constexpr size_t kSmall = 512 * 1024;

} // namespace

TEST_F(HostilePeer, GiantLengthPrefixDropsTheLink)
{
    for (uint32_t prefix : {0xFFFFFFFFu, kMaxWireBytes + 1}) {
        const size_t lost = Lost();
        std::string bytes(4, '\0');
        PutU32(bytes.data(), prefix);
        peer.SendRaw(bytes + std::string(100, 'x'));
        ASSERT_TRUE(WaitUntil([&] { return Lost() == lost + 1; })) << prefix;
        EXPECT_EQ(owner.entries.back().lParam, 0);
        EXPECT_TRUE(link->link->NeedFullReports());
        EXPECT_FALSE(Connected());
        EXPECT_EQ(Pending(), 0u);
        EXPECT_LE(BufferPeak(), kSmall);
        ExpectRecovers();
    }
}

TEST_F(HostilePeer, LargestLengthWaitsWithinItsBoundThenCloses)
{
    // A prefix at the cap is a frame that could exist: its bytes are gathered, no more.
    std::string bytes(4, '\0');
    PutU32(bytes.data(), kMaxWireBytes);
    peer.SendRaw(bytes);
    const std::string chunk(1 << 20, 'y');
    for (int i = 0; i < 3; ++i)
        peer.SendRaw(chunk);
    ASSERT_TRUE(WaitUntil([&] { return Pending() == 4 + 3 * chunk.size(); }, 10000));
    EXPECT_LE(BufferPeak(), 16u << 20);
    EXPECT_EQ(Lost(), 0u);
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return Lost() == 1; }));
    EXPECT_EQ(Pending(), 0u);
    ExpectRecovers();
}

TEST_F(HostilePeer, ZlibBombIsRefusedBeforeInflating)
{
    // Claims 200 MiB, and separately a ratio no zlib stream reaches: both end the stream
    // without allocating the claimed size.
    const std::string small = std::string(64, 'z');
    for (const std::string& block : {Block(64, 200u << 20, small), Block(64, 64 * 1033, small)}) {
        const size_t lost = Lost();
        peer.SendRaw(Frame(block));
        ASSERT_TRUE(WaitUntil([&] { return Lost() == lost + 1; }));
        EXPECT_LE(PacketPeak(), kSmall);
        ExpectRecovers();
    }

    // A real stream of 8 MiB of zeros that claims to be 1 MiB: zlib stops at the claimed
    // size, the frame is dropped and the stream goes on.
    const std::string zeros(8u << 20, '\0');
    uLongf len = compressBound(zeros.size());
    std::string packed(len, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &len,
                       reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()),
              Z_OK);
    packed.resize(len);
    const size_t lost = Lost();
    peer.SendRaw(Frame(Block(static_cast<uint32_t>(len), 1u << 20, packed)));
    EXPECT_TRUE(Beats());
    EXPECT_EQ(Lost(), lost);
    EXPECT_LE(PacketPeak(), (1u << 20) + 4096);
}

TEST_F(HostilePeer, TruncatedFrameThenClose)
{
    const uint32_t before = link->link->LastBeat();
    const std::string frame = Framed(BuildHeartbeat());
    peer.SendRaw(frame.substr(0, 10));
    ASSERT_TRUE(WaitUntil([&] { return Pending() == 10; }));
    peer.Close();
    ASSERT_TRUE(WaitUntil([&] { return Lost() == 1; }));
    EXPECT_EQ(link->link->LastBeat(), before);
    EXPECT_EQ(Pending(), 0u); // the half frame must not prefix the next connection's bytes
    ExpectRecovers();
}

TEST_F(HostilePeer, OneByteAtATime)
{
    const std::string stream = Framed(ReportNode()) + Framed(BuildHeartbeat());
    const uint32_t now = clock += 5000;
    for (char c : stream) {
        peer.SendRaw(std::string(1, c));
        Pump(2);
    }
    EXPECT_TRUE(WaitUntil([&] { return link->link->LastBeat() == now; }));
    EXPECT_TRUE(WaitUntil([&] { return inbox.Pending() == 1; }));
    EXPECT_EQ(Lost(), 0u);
    EXPECT_EQ(Pending(), 0u);
}

TEST_F(HostilePeer, GarbageAfterAValidFrame)
{
    // Garbage whose first bytes read as a small length costs only its frames.
    const uint32_t now = clock += 7;
    std::string junk = Frame("\x01\x02\x03") + Frame(Block(10, 20, std::string(10, '#'))) +
                       Frame(Block(12, 12, "short"));
    peer.SendRaw(Framed(BuildHeartbeat()) + junk);
    EXPECT_TRUE(WaitUntil([&] { return link->link->LastBeat() == now; }));
    EXPECT_TRUE(Beats());
    EXPECT_EQ(Lost(), 0u);

    // Garbage whose first bytes read as a huge length ends the stream after the valid frame.
    const uint32_t then = clock += 7;
    peer.SendRaw(Framed(BuildHeartbeat()) + "GARBAGE GARBAGE GARBAGE");
    ASSERT_TRUE(WaitUntil([&] { return Lost() == 1; }));
    EXPECT_EQ(link->link->LastBeat(), then);
    ExpectRecovers();
}

TEST_F(HostilePeer, FloodOfSmallFrames)
{
    constexpr int kFrames = 50000;
    const std::string one = Framed(ReportNode());
    std::string flood;
    flood.reserve(one.size() * kFrames);
    for (int i = 0; i < kFrames; ++i)
        flood += one;
    peer.SendRaw(flood);
    size_t received = 0;
    ASSERT_TRUE(WaitUntil([&] {
        received += inbox.TakeAll().size();
        return received == kFrames;
    }, 30000)) << received;
    EXPECT_LE(BufferPeak(), kSmall);
    EXPECT_LE(PacketPeak(), 4096u);
    EXPECT_EQ(Lost(), 0u);
    EXPECT_TRUE(Beats());
}

TEST_F(HostilePeer, ResetInMidFrame)
{
    const std::string frame = Framed(ReportNode());
    peer.SendRaw(frame.substr(0, frame.size() / 2));
    ASSERT_TRUE(WaitUntil([&] { return Pending() == frame.size() / 2; }));
    peer.Reset();
    ASSERT_TRUE(WaitUntil([&] { return Lost() == 1; }));
    EXPECT_EQ(owner.entries.back().lParam, 0);
    EXPECT_EQ(Pending(), 0u);
    EXPECT_EQ(inbox.Pending(), 0u);
    ExpectRecovers();
}
