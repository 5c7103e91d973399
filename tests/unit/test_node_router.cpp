/*
 * Feeds node packets to a NodeRouter and checks where each body ends up. The path inside the
 * packet decides both the kind of node and the market; reports then go to the hub and its
 * subscribed inbox, index records to the index store with a message to the main frame, code tables
 * to the database, pop-ups to a hook and settings to a file. The first two tests check the path
 * rules alone, the others share the Routing fixture. Hub items and frame messages arrive later and
 * are waited for, while the other results are read right after the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "link/index_store.h"
#include "link/node_router.h"
#include "link/packets.h"
#include "link_peer.h"
#include "market/code_table.h"
#include "platform/gbk.h"
#include "test_paths.h"

namespace {

// A 71-byte full-report record with market, code and last price.
std::string Report(const std::string& market, const std::string& code, float last)
{
    // Offsets 8, 13 and 39 are those of market, code and last price in the full-report record; the
    // rest stays zero, which also ends the shorter texts.
    std::string r(71, '\0');
    std::memcpy(r.data() + 8, market.data(), market.size());
    std::memcpy(r.data() + 13, code.data(), code.size());
    std::memcpy(r.data() + 39, &last, 4);
    return r;
}

// The name has the 20 bytes from 10 to 29. It must already be GBK and must fit, because the type
// is written over whatever reaches offset 30.
std::string CodeRecordBytes(const std::string& code, const std::string& gbkName, int32_t type)
{
    std::string r(34, '\0');
    std::memcpy(r.data(), code.data(), code.size());
    std::memcpy(r.data() + 10, gbkName.data(), gbkName.size());
    std::memcpy(r.data() + 30, &type, 4);
    return r;
}

// The value is taken as raw bits, so a price has to be passed as the bit pattern of its float, not
// as a number.
std::string Item(char tag, uint32_t value)
{
    std::string item(1, tag);
    item.append(reinterpret_cast<const char*>(&value), 4);
    return item;
}

// The router with real consumers: a running hub with one inbox, a code table in a temporary
// database, settings writing into a temporary program folder, an index store and a main
// frame that records its messages.
class Routing : public ::testing::Test {
protected:
    // The inbox is subscribed before anything is routed, so that no item is published without a
    // receiver.
    void SetUp() override
    {
        ASSERT_TRUE(hub.Start(6000));
        hub.Subscribe(inbox);
        ASSERT_TRUE(codes.Open(dir.File("cod.db")));
        indexes.SetMainFrame(&mainFrame);
    }
    // inbox is destroyed before hub, being declared after it, so the subscription is ended here
    // while both still exist.
    void TearDown() override
    {
        hub.Unsubscribe(inbox);
        hub.Stop();
    }

    NodeConsumers Consumers()
    {
        NodeConsumers c;
        c.settings = &settings;
        c.hub = &hub;
        c.codeTable = &codes;
        c.indexStore = &indexes;
        c.popMsgHook = [this](std::string_view doc) { documents.emplace_back(doc); };
        return c;
    }

    // Routes the node and lets the hub and posted messages settle; returns the hub items.
    std::vector<CDataHandle::Item> Route(const std::string& path, const std::string& body,
                                         size_t expectItems)
    {
        router.Route(BuildNodeData(path, body));
        std::vector<CDataHandle::Item> items;
        // The condition collects items as a side effect, since TakeAll empties the inbox and a
        // poll must not lose what an earlier one took.
        WaitUntil([&] {
            for (auto& item : inbox.TakeAll())
                items.push_back(std::move(item));
            return items.size() >= expectItems;
        }, 2000);
        // With no items expected the wait above ends at once, so the longer pump gives an unwanted
        // item time to appear. The second TakeAll picks up surplus items, which lets callers
        // notice duplicates.
        Pump(expectItems == 0 ? 100 : 10);
        for (auto& item : inbox.TakeAll())
            items.push_back(std::move(item));
        return items;
    }

    TempDir dir;
    // Built from dir.path(), so it has to come after dir; standing before settings and router, it
    // is in force when they are constructed.
    ScopedEnv programDir{"QUORVEX_PROGRAM_DIR", dir.path()};
    CHQManager hub;
    CDataHandle inbox;
    CCodeTable codes;
    CSettings settings;
    IndexStore indexes;
    MessageLog mainFrame;
    std::vector<std::string> documents;
    // Declared last: it holds pointers to the members above, which are therefore constructed
    // before it and destroyed after it.
    NodeRouter router{Consumers()};
};

} // namespace

TEST(NodeKind, BySuffixIgnoringCase)
{
    // The dot counts, so "RPT" alone is unknown and .SRPT is not taken for .RPT. For settings the
    // match is on the end of the path, which is why MySettings.XML passes and Other.xml does not.
    struct Case {
        const char* path;
        int32_t kind;
    } cases[] = {
        {"Root\\SH\\HQ\\all.RPT", NODE_RPT},
        {"Root\\SH\\HQ\\all.rpt", NODE_RPT},
        {"Root\\SZ\\HQ\\smallupdatepart.SRPT", NODE_SRPT},
        {"Root\\SZ\\HQ\\smallupdatepart.sRpt", NODE_SRPT},
        {"Root\\SH\\CodeTable\\SH.cod", NODE_COD},
        {"Root\\PopMsg\\Quorvex.msg", NODE_MSG},
        {"Root\\System\\Settings.xml", NODE_SETTINGS},
        {"Root\\System\\MySettings.XML", NODE_SETTINGS},
        {"Root\\System\\Other.xml", NODE_UNKNOWN},
        {"Root\\SH\\HQ\\all.RPT2", NODE_UNKNOWN},
        {"RPT", NODE_UNKNOWN},
        {"", NODE_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNodeKind(c.path), c.kind) << c.path;
}

TEST(NodeKind, MarketFromPathWithCase)
{
    // Unlike the suffix, the market is case-sensitive, and it needs a backslash on both sides:
    // "SH" at the very start of the path does not count.
    EXPECT_EQ(NodeMarket("Root\\SH\\HQ\\all.RPT"), "SH");
    EXPECT_EQ(NodeMarket("Root\\SZ\\HQ\\all.RPT"), "SZ");
    EXPECT_EQ(NodeMarket("Root\\sh\\HQ\\all.RPT"), "");
    EXPECT_EQ(NodeMarket("SH\\HQ\\all.RPT"), "");
    EXPECT_EQ(NodeMarket("Root\\HQ\\all.RPT"), "");
}

TEST_F(Routing, IndexReportGoesWholeToTheHubAndItsIndexToTheMainFrame)
{
    const std::string second = Report("SH", "000001", 3051.5f);
    // Two records carry the index code 000001; their prices, 3051.5 and 1.0, tell which of them
    // was stored.
    const std::string body = Report("SH", "600000", 7.5f) + second + Report("SH", "000001", 1.0f);
    const auto items = Route("Root\\SH\\HQ\\000001.RPT", body, 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, NODE_RPT);
    EXPECT_EQ(items[0].bytes, body);
    ASSERT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_INDEX_SH) == 1; }));
    const auto stored = indexes.IndexSH();
    EXPECT_EQ(std::string(stored.begin(), stored.end()), second); // the first match only
    EXPECT_EQ(mainFrame.Count(WMU_INDEX_SZ), 0u);

    const std::string sz = Report("SZ", "399001", 10234.0f);
    // In SZ the index is 399001, so the 000001 record in front of it must be passed over.
    Route("Root\\SZ\\HQ\\399001.rpt", Report("SZ", "000001", 1.0f) + sz, 1);
    ASSERT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_INDEX_SZ) == 1; }));
    const auto storedSz = indexes.IndexSZ();
    EXPECT_EQ(std::string(storedSz.begin(), storedSz.end()), sz);
}

TEST_F(Routing, ReportsWithoutUsableMarketOrMainFrameStillReachTheHub)
{
    const std::string body = Report("SH", "000001", 3000.0f);
    for (const char* path : {"Root\\sh\\HQ\\000001.RPT", "Root\\HQ\\all.RPT"}) {
        const auto items = Route(path, body, 1);
        ASSERT_EQ(items.size(), 1u) << path;
        EXPECT_EQ(items[0].bytes, body);
    }
    indexes.SetMainFrame(nullptr);
    EXPECT_EQ(Route("Root\\SH\\HQ\\000001.RPT", body, 1).size(), 1u);
    Pump(50);
    EXPECT_EQ(mainFrame.Count(WMU_INDEX_SH), 0u);
    const auto stored = indexes.IndexSH();
    // 71 zero bytes are the store's untouched content: none of the three reports above, two
    // without a market and one without a main frame, may have changed it.
    EXPECT_EQ(std::string(stored.begin(), stored.end()), std::string(71, '\0'));
}

TEST_F(Routing, BadBodiesAreDropped)
{
    const std::string record = Report("SH", "600000", 1.0f);
    EXPECT_TRUE(Route("Root\\SH\\HQ\\all.RPT", record + "x", 0).empty());
    EXPECT_TRUE(Route("Root\\SH\\HQ\\all.RPT", "", 0).empty());
    // These items are well formed; the path lacks a market, which drops an incremental report
    // although a full one would still reach the hub.
    EXPECT_TRUE(Route("Root\\HQ\\smallupdatepart.SRPT", Item('C', 600000) + Item('N', 5), 0).empty());

    // Header length below the head, or beyond the packet.
    for (uint32_t length : {69u, 70u + 71u + 1u}) {
        // The whole packet has 141 bytes, a 70-byte head and one 71-byte record. The lengths tried
        // are 69, one short of the head, and 142, one past the end.
        std::string packet = BuildNodeData("Root\\SH\\HQ\\all.RPT", record);
        PutU32(packet.data(), length);
        router.Route(packet);
    }
    Pump(100);
    EXPECT_EQ(inbox.Pending(), 0u);
    // Bytes after the header's length are not part of a report.
    router.Route(BuildNodeData("Root\\SH\\HQ\\all.RPT", record) + "tail");
    ASSERT_TRUE(WaitUntil([&] { return inbox.Pending() == 1; }));
    EXPECT_EQ(inbox.TakeAll()[0].bytes, record);
}

TEST_F(Routing, IncrementalReportIsExpandedIntoUpdateRecords)
{
    float last = 12.5f;
    uint32_t lastBits;
    std::memcpy(&lastBits, &last, 4);
    const auto items = Route("Root\\SZ\\HQ\\smallupdatepart.SRPT",
                             Item('C', 1) + Item('N', lastBits) + Item('C', 300750), 1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, NODE_SRPT);
    // Each C yields a record, even the second one, which has no values. That record starts at byte
    // 128, so its code is found at 141.
    ASSERT_EQ(items[0].bytes.size(), 2 * kQuoteUpdateSize);
    EXPECT_EQ(items[0].bytes.substr(8, 3), std::string("SZ\0", 3));
    EXPECT_EQ(items[0].bytes.substr(13, 7), std::string("000001\0", 7));
    EXPECT_EQ(items[0].bytes.substr(128 + 13, 6), "300750");
    // A report with nothing to expand reaches nobody.
    EXPECT_TRUE(Route("Root\\SZ\\HQ\\smallupdatepart.SRPT", "", 0).empty());
}

TEST_F(Routing, CodeTablesPopUpsAndSettings)
{
    const std::string body = CodeRecordBytes("600000", Utf8ToGbk("浦发银行"), int32_t(0x80200000u)) +
                             CodeRecordBytes("600004", Utf8ToGbk("白云机场"), int32_t(0x80200000u));
    router.Route(BuildNodeData("Root\\SH\\CodeTable\\SH.cod", body));
    std::vector<CodeMatch> found;
    // "60000" is the common beginning of both codes, so one search proves that the two records
    // were stored.
    EXPECT_EQ(codes.Search("60000", found), 2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, Utf8ToGbk("浦发银行"));
    EXPECT_EQ(found[0].market, 0);
    // Ragged bodies and paths without a market leave the table alone.
    router.Route(BuildNodeData("Root\\SH\\CodeTable\\SH.cod", body.substr(0, 40)));
    router.Route(BuildNodeData("Root\\CodeTable\\SH.cod", CodeRecordBytes("600001", "x", 0)));
    found.clear();
    // Had the path without a market been accepted, 600001 would be a third match.
    EXPECT_EQ(codes.Search("6000", found), 2);

    const std::string doc = "<PopMsg><Msg>hello</Msg></PopMsg>";
    router.Route(BuildNodeData("Root\\PopMsg\\Quorvex.msg", doc));
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0], doc);

    const std::string pushed = "<Settings><Server><Item Port=\"9\">10.0.0.1</Item></Server></Settings>";
    router.Route(BuildNodeData("Root\\System\\Settings.xml", pushed));
    // The file lands in the temporary folder because programDir points the program folder there.
    EXPECT_NE(ReadFile(dir.File("Settings.xml")).find("10.0.0.1"), std::string::npos);

    // Unknown kinds go nowhere, and without a hook a pop-up document is dropped quietly.
    router.SetPopMsgHook({});
    router.Route(BuildNodeData("Root\\PopMsg\\Quorvex.msg", doc));
    router.Route(BuildNodeData("Root\\Other\\thing.bin", "zz"));
    Pump(50);
    // Still the one document from before the hook was removed.
    EXPECT_EQ(documents.size(), 1u);
    EXPECT_EQ(inbox.Pending(), 0u);
}
