// A pushed pop-up document of 1,000 items through the parser and through the manager (with
// stand-in pop-ups), against pugixml's bare parse of the same text, measured in the same run.
// Goal: parsing costs at most 2x the bare parse.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <QCoreApplication>

#include "platform/allocator_tuning.h"
#include "platform/gbk.h"
#include "popup/pop_msg_manager.h"
#include "ratio_reporter.h"

namespace {

constexpr int kItems = 1000;

// Items as the service sends them: a title, a subtitle and body, a message link carrying
// the four date keys, two further links, and an auto-close delay on every other one.
const std::string& Document()
{
    static const std::string doc = [] {
        std::string d = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<PopMsg>\n";
        for (int i = 0; i < kItems; ++i) {
            const std::string n = std::to_string(i);
            const std::string stamp = "2024-05-06 09:30:00.123";
            d += "  <Item>\n    <Title>到价提醒 " + n + "</Title>\n";
            d += "    <Content>浦发银行(600000)@#$最新价 9.87 元，涨幅 3.21%，已到达您设置的提醒价位 " + n
                + "。</Content>\n";
            d += "    <ForMore Url=\"Nuvaro/Message/MessageView.aspx?id=" + n + "&amp;date=" + stamp
                + "&amp;date2=" + stamp + "&amp;date3=" + stamp + "&amp;date4=" + stamp + "\">查看详情</ForMore>\n";
            d += "    <OtherLink><Link Url=\"Nuvaro/Track3/Stock.aspx?code=600000\">个股</Link>"
                 "<Link Url=\"Nuvaro/Track3/Default.aspx\">跟踪中心</Link></OtherLink>\n";
            if (i % 2 == 0)
                d += "    <AutoClose Timer=\"15000\">1</AutoClose>\n";
            d += "  </Item>\n";
        }
        d += "</PopMsg>\n";
        return Utf8ToGbk(d);
    }();
    return doc;
}

// A pop-up that closes as soon as it is started, so the next document purges it.
class StandIn final : public IPopMsgEntry {
public:
    explicit StandIn(const PopMsgItem& item) : m_titleBytes(item.Title.size()) {}
    bool Start() override { return m_titleBytes > 0; }
    bool Closed() const override { return true; }
    bool WindowExists() const override { return false; }
    void CloseAtExit() override {}

private:
    size_t m_titleBytes;
};

class StandInFactory final : public IPopMsgFactory {
public:
    std::unique_ptr<IPopMsgEntry> Create(const PopMsgItem& item, QObject*) override
    {
        ++made;
        return std::make_unique<StandIn>(item);
    }
    size_t made = 0;
};

void BM_PugixmlBareParse(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size(),
                                                 pugi::parse_default | pugi::parse_declaration,
                                                 pugi::encoding_utf8));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugixmlBareParse);

void BM_ParsePopMsg(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        std::vector<PopMsgItem> items;
        benchmark::DoNotOptimize(CPopMsgManager::ParsePopMsg(text, items));
        benchmark::DoNotOptimize(items.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePopMsg);

void BM_ParseAndManager(benchmark::State& state)
{
    const std::string& text = Document();
    StandInFactory factory;
    CPopMsgManager manager;
    manager.SetFactory(&factory);
    manager.SetMaxOpen(2 * kItems);
    for (auto _ : state)
        manager.ProcessMsgFile(text);
    if (factory.made != static_cast<size_t>(state.iterations()) * kItems)
        state.SkipWithError("not every item reached the factory");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kItems));
}
BENCHMARK(BM_ParseAndManager);

} // namespace

int main(int argc, char** argv)
{
    // As the client does at start-up (main.cpp).
    KeepHeapForQuoteBlocks();
    QCoreApplication app(argc, argv);
    std::vector<PopMsgItem> check;
    if (!CPopMsgManager::ParsePopMsg(Document(), check) || check.size() != kItems) {
        std::printf("the benchmark's document did not parse into %d items\n", kItems);
        return 1;
    }
    std::printf("document: %zu bytes, %d items\n", Document().size(), kItems);

    RatioReporter reporter;
    if (!RunBenchmarks(&argc, argv, reporter))
        return 1;

    const double bare = reporter.Seconds("BM_PugixmlBareParse");
    const double parse = reporter.Seconds("BM_ParsePopMsg");
    const double managed = reporter.Seconds("BM_ParseAndManager");
    if (bare > 0 && parse > 0)
        std::printf("pop-up parse vs pugixml bare parse: %.2fx the cost (%.1f us vs %.1f us per document; goal <= 2x)\n",
                    parse / bare, parse * 1e6, bare * 1e6);
    if (bare > 0 && managed > 0)
        std::printf("parse and manager (stand-in pop-ups): %.2fx the bare parse (%.1f us per document, %.0f ns per item)\n",
                    managed / bare, managed * 1e6, managed * 1e9 / kItems);
    return 0;
}
