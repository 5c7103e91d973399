// The headless client's 自选股 rows and price alerts against the development service: the
// rows it is asked for in that order, the stored list without codes, and alerts (stored and
// given for the run) firing once the service's `price` command moves a stock across them.

#include <gtest/gtest.h>

#include <string>

#include "demo_server_fixture.h"
#include "headless_child.h"
#include "watch/watch_store.h"

namespace {

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// The code of a printed row ("  600000  浦发银行\t10.52  ...").
std::string RowCode(const std::string& line)
{
    return line.size() >= 8 && StartsWith(line, "  ") ? line.substr(2, 6) : std::string();
}

// A printed row whose 现价 is there (an unquoted row prints an empty cell).
bool Quoted(const std::string& line)
{
    const size_t tab = line.find('\t');
    return tab != std::string::npos && tab + 1 < line.size() && line[tab + 1] >= '0' && line[tab + 1] <= '9';
}

WatchStore StoreOf(const HeadlessChild& client)
{
    return WatchStore(client.ConfigHome() + "/Talvenor/Quorvex");
}

} // namespace

TEST(HeadlessWatch, PrintsTheWatchedRowsAndFiresAlertsWhenThePriceMoves)
{
    const std::string data = SharedDataDir();
    if (data.empty())
        GTEST_SKIP() << "no shared market data (a_shares.csv)";
    // The real A-share list, so that the codes are the real ones.
    DemoServer server({"--user", HeadlessChild::User(), "--password", HeadlessChild::Password(), "--codes",
                       data + "/a_shares.csv"});
    ASSERT_TRUE(server.Start()) << server.Error();

    // Stored: 600036 with an alert below any real price, then 000001 (the Shenzhen share).
    WatchList stored;
    stored.Add("600036");
    stored.Add("000001");
    AlertConditions below;
    below[AlertKind::PriceAtMost] = 0.5;
    stored.SetAlerts("600036", below);

    {
        HeadlessChild client(server, {"--watch", "--duration", "60"}, false);
        ASSERT_TRUE(StoreOf(client).Save(stored));
        std::string error;
        ASSERT_TRUE(client.Start(&error)) << error;
        // Without codes: the stored list, in its order, with quotes.
        auto header = client.WaitFor(0, [](const std::string& l) { return l == "[watch] 自选股 2"; }, 40000);
        ASSERT_TRUE(header) << client.Errors().substr(0, 4000);
        auto quoted = client.WaitFor(*header, [](const std::string& l) {
            return StartsWith(l, "  000001  平安银行\t") && Quoted(l);
        }, 10000);
        ASSERT_TRUE(quoted);
        EXPECT_EQ(RowCode(client.Poll()[*quoted - 1].text), "600036");
        EXPECT_EQ(client.Stop(), 0);
    }

    {
        // A full stored list: a --watch code that does not fit is said so, and printed as no row.
        WatchList full;
        for (int i = 0; i < static_cast<int>(WatchList::kMaxCodes); ++i)
            full.Add(std::to_string(100000 + i));
        HeadlessChild client(server, {"--watch", "600000", "--duration", "60"}, false);
        ASSERT_TRUE(StoreOf(client).Save(full));
        std::string error;
        ASSERT_TRUE(client.Start(&error)) << error;
        const auto isHeader = [](const std::string& l) { return StartsWith(l, "[watch] 自选股 "); };
        auto first = client.WaitFor(0, isHeader, 40000);
        ASSERT_TRUE(first) << client.Errors().substr(0, 4000);
        auto second = client.WaitFor(*first + 1, isHeader, 10000);
        ASSERT_TRUE(second);
        const auto& lines = client.Poll();
        EXPECT_EQ(lines[*first].text, "[watch] 自选股 0");
        int told = 0;
        for (size_t i = 0; i < *first; ++i)
            told += lines[i].text == "[watch] 600000 未加入：自选股已满 1000 只" ? 1 : 0;
        EXPECT_EQ(told, 1);
        for (size_t i = *first + 1; i < *second; ++i)
            EXPECT_FALSE(StartsWith(lines[i].text, "  ")) << "a row for a code not watched: '" << lines[i].text << "'";
        EXPECT_EQ(client.Stop(), 0);
    }

    HeadlessChild client(server, {"--watch", "000001,600036,600000", "--alert", "600000:price>=500",
                                  "--alert", "000001:rise>=90"}, false);
    ASSERT_TRUE(StoreOf(client).Save(stored));
    std::string error;
    ASSERT_TRUE(client.Start(&error)) << error;
    auto header = client.WaitFor(0, [](const std::string& l) { return l == "[watch] 自选股 3"; }, 40000);
    ASSERT_TRUE(header) << client.Errors().substr(0, 4000);
    const auto& lines = client.Poll();
    ASSERT_GT(lines.size(), *header + 3);
    EXPECT_EQ(RowCode(lines[*header + 1].text), "000001");
    EXPECT_EQ(RowCode(lines[*header + 2].text), "600036");
    EXPECT_EQ(RowCode(lines[*header + 3].text), "600000");
    // Wait for the rows to have quotes before anything is moved.
    ASSERT_TRUE(client.WaitFor(*header, [](const std::string& l) {
        return RowCode(l) == "600000" && Quoted(l);
    }, 15000));

    // The run's alert and the stored one each fire once their stock is moved across them.
    ASSERT_TRUE(server.ControlOk("price 600000 600"));
    auto run = client.WaitFor(*header, [](const std::string& l) { return StartsWith(l, "[alert] "); }, 15000);
    ASSERT_TRUE(run);
    EXPECT_TRUE(StartsWith(client.Poll()[*run].text, "[alert] 600000 "));
    EXPECT_NE(client.Poll()[*run].text.find(" 现价 600.00 ≥ 500.00"), std::string::npos) << client.Poll()[*run].text;

    ASSERT_TRUE(server.ControlOk("price 600036 0.40"));
    auto kept = client.WaitFor(*run + 1, [](const std::string& l) { return StartsWith(l, "[alert] "); }, 15000);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(StartsWith(client.Poll()[*kept].text, "[alert] 600036 ")) << client.Poll()[*kept].text;
    EXPECT_NE(client.Poll()[*kept].text.find(" 现价 0.40 ≤ 0.50"), std::string::npos) << client.Poll()[*kept].text;

    // Nothing else fired, and the run's alerts were not stored.
    int alerts = 0;
    for (const auto& l : client.Poll())
        alerts += StartsWith(l.text, "[alert] ") ? 1 : 0;
    EXPECT_EQ(alerts, 2);
    EXPECT_EQ(client.Stop(), 0);
    EXPECT_EQ(StoreOf(client).Load(), stored);
    EXPECT_FALSE(server.ControlOk("price 999999 1"));
    EXPECT_FALSE(server.ControlOk("price 600000 -1"));
}
