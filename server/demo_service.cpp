/*
 * Joins the simulated market, the node store, the quote and HTTP servers and the control interface
 * into one service that a single timer drives. Start fills the shared state from the options,
 * opens the ports and only then builds the nodes, because the settings document carries the ports
 * that the servers report. After that each Tick advances the market and passes new reports to the
 * quote server, while nodes for single securities join the round once a factory callback has made
 * them. Tick and the publishing methods dereference objects that Start creates, so Start has to
 * come first.
 */
#include "demo_service.h"

#include <cstdio>

#include <QDateTime>

#include "accounts.h"
#include "diag/upload_settings.h"
#include "market/stock_type.h"
#include "node_paths.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"

namespace qvdemo {

DemoService::DemoService(ServerOptions options, QObject* parent) : QObject(parent)
{
    m_state.options = std::move(options);
    connect(&m_tickTimer, &QTimer::timeout, this, &DemoService::Tick);
}

DemoService::~DemoService()
{
    m_tickTimer.stop();
    // The control interface and the servers refer to the state: they go first.
    m_control.reset();
    // The request handler of m_http calls into m_web, so the HTTP server goes while m_web still
    // exists; m_web itself is destroyed later with the other members.
    m_http.reset();
    m_quote.reset();
}

// Stops at the first step that fails and leaves what earlier steps built in place. The tick timer
// is started last, so a failed start sets no ticks going.
bool DemoService::Start(std::string& error)
{
    const ServerOptions& o = m_state.options;

    // Accounts.
    if (!o.accountsFile.empty() && !m_state.accounts.LoadFile(o.accountsFile, error))
        return false;
    for (const auto& [user, password] : o.accounts)
        m_state.accounts.Add(Utf8ToGbk(user), Utf8ToGbk(password));

    // Market.
    UniverseResult universe = BuildUniverse(o.seed, o.codesFile);
    // A universe error ends the start, while skipped rows are only reported on stderr and the
    // market is built from the rest.
    if (!universe.error.empty()) {
        error = universe.error;
        return false;
    }
    if (universe.fileRowsSkipped > 0)
        std::fprintf(stderr, "quorvex-demo-server: %d rows of %s skipped\n", universe.fileRowsSkipped,
                     o.codesFile.c_str());
    m_state.market = std::make_unique<MarketSim>(std::move(universe.securities), o.seed, o.dayTicks);
    // The market is advanced before any node is built from it, so the first reports belong to the
    // start tick.
    m_state.market->Advance(o.startTick);

    // Updates.
    if (!m_state.updates.Scan(o.updateDir, error))
        return false;
    m_state.updateInfo.check = o.updateCheck;
    m_state.updateInfo.version = o.updateVersion;
    m_state.updateInfo.date = o.updateDate;
    m_state.updateInfo.level = o.updateLevel;
    m_state.updateInfo.rate = o.updateRate;
    m_state.updateInfo.busyStart = o.updateBusyStart;
    m_state.updateInfo.busyEnd = o.updateBusyEnd;
    m_state.updateInfo.expires = o.updateExpires;
    m_state.updateInfo.publishedSecs = QDateTime::currentSecsSinceEpoch();
    // Without a configured serial the start time in epoch seconds serves as one, so a restart in a
    // later second gives a different serial.
    m_state.updateInfo.serial =
        o.updateSerial.empty() ? std::to_string(m_state.updateInfo.publishedSecs) : o.updateSerial;
    m_state.updateSignMode = o.updateSign;
    if (!(o.updateKeyFile.empty() ? m_state.updateSigner.LoadPem(kDevelopmentUpdateKeyPem, error)
                                  : m_state.updateSigner.LoadFile(o.updateKeyFile, error)))
        return false;

    // Servers.
    m_quote = std::make_unique<QuoteServer>(m_state, m_nodes);
    // A true result from the callback means that the node for this path now stands in m_nodes.
    m_quote->SetNodeFactory([this](const std::string& path) { return MakeSecurityNode(path); });
    m_web = std::make_unique<WebApp>(m_state);
    // The handler dereferences m_web on each request, so m_web is created first.
    m_http = std::make_unique<HttpServer>([this](const HttpRequest& r) { return m_web->Handle(r); }, o.httpRange);
    m_control = std::make_unique<ControlServer>(*this);
    // The servers open in this order, and the first failure keeps the later ones from listening.
    if (!m_quote->Listen(o.quotePort, error) || !m_http->Listen(o.httpPort, error) ||
        !m_control->Listen(o.controlPort, error))
        return false;
    // The ports are read back from the servers rather than copied from the options, since these
    // addresses go into the settings document and the client folder.
    m_state.addresses.quotePort = m_quote->Port();
    m_state.addresses.httpPort = m_http->Port();
    m_state.addresses.bgPicVersion = o.bgPicVersion;

    // Nodes.
    m_nodes.Set(node_paths::kSettings, BuildSettingsDocument(m_state.addresses));
    for (int32_t m : {MARKET_SH, MARKET_SZ}) {
        m_nodes.Set(node_paths::CodeTable(m), m_state.market->CodeTable(m));
        // The full report is registered as a function, which reads the market when it runs. It
        // captures m by value because the loop variable is gone by then.
        m_nodes.SetLazy(node_paths::FullReport(m), [this, m] { return m_state.market->FullReport(m); });
        m_nodes.Set(node_paths::IndexReport(m), m_state.market->IndexReport(m));
        // Until the first tick a subscriber gets an empty incremental report.
        m_nodes.Set(node_paths::Incremental(m), std::string());
    }
    std::vector<PopMsgSpec> welcome;
    if (o.welcomePopup) {
        PopMsgSpec item;
        item.title = "欢迎使用 Quorvex";
        item.content = "开发行情服务@#$这是开发行情服务推送的欢迎消息。点击查看详情，或稍后自动关闭。";
        // The message is also recorded in the state, because the link below needs the id that this
        // returns.
        int id = m_state.AddMessage(item.title, item.content);
        std::string t = NowStamp23();
        item.forMore = {"查看详情", ReceiptMessageLink(id, t, t, t, t)};
        item.autoClose = 1;
        item.timerMs = 15000;
        welcome.push_back(item);
    }
    m_nodes.Set(node_paths::kPopMsgAll, BuildPopMsgDocument(welcome));
    m_nodes.Set(node_paths::kPopMsgAction, BuildPopMsgDocument({}));
    m_nodes.Set(node_paths::kPopMsgProduct, BuildPopMsgDocument({}));

    if (!o.writeSettingsDir.empty() &&
        !WriteClientFolder(o.writeSettingsDir, m_state.addresses, o.installTag, error))
        return false;
    if (!o.writeSettingsDir.empty()) {
        DumpUploadSettings dump;
        dump.host = o.dumpHost;
        dump.port = o.dumpPort;
        dump.user = o.dumpUser;
        // A generated password goes into the written settings only; the stored options keep their
        // empty value.
        dump.password = o.dumpPassword.empty() ? RandomHex(16) : o.dumpPassword;
        const std::string path = o.writeSettingsDir + "/" + DumpUploadSettings::kFileName;
        if (!WriteDumpUploadSettings(path, dump)) {
            error = "cannot write " + path;
            return false;
        }
    }

    m_tickTimer.start(o.tickMs);
    return true;
}

// Compares the new body with the one in m_nodes and sends it only when they differ. A path without
// a node counts as changed.
void DemoService::PublishIfChanged(const std::string& path, std::string body)
{
    auto old = m_nodes.Body(path);
    if (old && *old == body)
        return;
    m_quote->Publish(path, std::move(body));
}

// Runs from the timer, but does not check marketRunning, so a direct call advances the market even
// while the timer is stopped.
void DemoService::Tick()
{
    auto reports = m_state.market->Tick();
    for (int32_t m : {MARKET_SH, MARKET_SZ}) {
        if (!reports[static_cast<size_t>(m)].empty())
            m_quote->Publish(node_paths::Incremental(m), std::move(reports[static_cast<size_t>(m)]));
        PublishIfChanged(node_paths::IndexReport(m), m_state.market->IndexReport(m));
        // The mark comes before Republish, since a full report built earlier describes the market
        // before this tick.
        m_nodes.MarkStale(node_paths::FullReport(m));
        m_quote->Republish(node_paths::FullReport(m));
    }
    // Paths enter this set only through MakeSecurityNode, which has checked their length, so the
    // fixed offsets stay in range.
    for (const auto& path : m_securityNodes) {
        // Root\SH\HQ\600000.RPT: market at 5, code at 11.
        auto i = m_state.market->Find(MarketNumber(path.substr(5, 2)), path.substr(11, 6));
        // A security that is no longer found is passed over, and its node keeps the last body.
        if (!i)
            continue;
        std::string body;
        AppendReportRecord(body, path.substr(5, 2), path.substr(11, 6), m_state.market->Published(*i));
        PublishIfChanged(path, std::move(body));
    }
}

// Accepts a path of exactly 21 characters: 5 for the root, 2 for the market, 4 for the folder, 6
// for the code and 4 for the extension. The length is tested first because compare and substr
// throw when their start lies beyond the end.
bool DemoService::MakeSecurityNode(const std::string& path)
{
    // Root\SH\HQ\600000.RPT
    if (path.size() != 21 || path.rfind("Root\\", 0) != 0 || path.compare(7, 4, "\\HQ\\") != 0 ||
        path.compare(17, 4, ".RPT") != 0)
        return false;
    std::string market = path.substr(5, 2);
    std::string code = path.substr(11, 6);
    int32_t m = MarketNumber(market);
    if (m < 0)
        return false;
    auto i = m_state.market->Find(m, code);
    if (!i)
        return false;
    // Entries are only ever added, and each one costs a report on every tick, so the cap bounds
    // that work. It is tested after the lookup, so paths of unknown securities use up no room.
    constexpr size_t kMaxSecurityNodes = 10000;
    if (m_securityNodes.size() >= kMaxSecurityNodes)
        return false;
    std::string body;
    AppendReportRecord(body, market, code, m_state.market->Published(*i));
    m_nodes.Set(path, std::move(body));
    m_securityNodes.insert(path);
    return true;
}

// Only the timer changes here; the market keeps its position and goes on from there when the timer
// starts again.
void DemoService::SetMarketRunning(bool on)
{
    m_state.marketRunning = on;
    if (on)
        m_tickTimer.start(m_state.options.tickMs);
    else
        m_tickTimer.stop();
}

void DemoService::PublishPopMsg(const std::string& path, const std::string& documentGbk)
{
    m_quote->Publish(path, documentGbk);
}

// The version is kept in two places, but the document is built from the addresses alone, so they
// are updated before the rebuild.
void DemoService::SetPictureVersion(const std::string& version)
{
    m_state.options.bgPicVersion = version;
    m_state.addresses.bgPicVersion = version;
    m_nodes.Set(node_paths::kSettings, BuildSettingsDocument(m_state.addresses));
}

} // namespace qvdemo
