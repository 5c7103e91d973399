/*
 * Sorts received data nodes by the end of their path and passes each body on to the consumer for
 * that kind. Route parses the packet, derives the kind and calls one private method per kind,
 * except for settings, which it applies in place. Quote bodies go to the hub first and then count
 * as received for the feed; a full report is also searched for its market's index record. The
 * consumer pointers are settled in the constructor, and the pop-up hook alone can change later, so
 * the mutex guards only that.
 */
#include "link/node_router.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "config/settings.h"
#include "core/hq_manager.h"
#include "link/index_store.h"
#include "link/quote_feed.h"
#include "link/packets.h"
#include "market/code_table.h"
#include "platform/diag_log.h"

namespace {

// Only the text is folded to upper case, so the suffix must be passed in upper case or it cannot
// match.
bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == b;
    });
}

// The code field of a full-report record: 10 bytes at 13, up to its terminator.
std::string_view RecordCode(std::string_view record)
{
    // substr throws when the record is shorter than 13 bytes, so callers pass whole records.
    // Without a terminator find gives npos and all 10 bytes are kept.
    std::string_view code = record.substr(13, 10);
    return code.substr(0, code.find('\0'));
}

constexpr size_t kMaxLoggedBodyBytes = 4096;

} // namespace

int32_t GetNodeKind(std::string_view path)
{
    // The order of these tests is free: a path ending in ".SRPT" has "SRPT" as its last four
    // characters, not ".RPT".
    if (EndsWithNoCase(path, ".SRPT"))
        return NODE_SRPT;
    if (EndsWithNoCase(path, ".RPT"))
        return NODE_RPT;
    if (EndsWithNoCase(path, ".COD"))
        return NODE_COD;
    if (EndsWithNoCase(path, ".MSG"))
        return NODE_MSG;
    if (EndsWithNoCase(path, "SETTINGS.XML"))
        return NODE_SETTINGS;
    return NODE_UNKNOWN;
}

std::string_view NodeMarket(std::string_view path)
{
    if (path.find("\\SH\\") != std::string_view::npos)
        return "SH";
    if (path.find("\\SZ\\") != std::string_view::npos)
        return "SZ";
    return {};
}

NodeRouter::NodeRouter(NodeConsumers consumers) : m_consumers(std::move(consumers))
{
    // Null pointers are replaced once here, so the routing methods dereference them without a
    // check. The router does not own these objects; they must outlive it.
    if (m_consumers.settings == nullptr)
        m_consumers.settings = &CSettings::GetInstance();
    if (m_consumers.hub == nullptr)
        m_consumers.hub = &CHQManager::GetInstance();
    if (m_consumers.codeTable == nullptr)
        m_consumers.codeTable = &CCodeTable::GetInstance();
    if (m_consumers.indexStore == nullptr)
        m_consumers.indexStore = &IndexStore::GetInstance();
    if (m_consumers.feed == nullptr)
        m_consumers.feed = &QuoteFeedMonitor::GetInstance();
}

void NodeRouter::SetPopMsgHook(PopMsgHook hook)
{
    std::lock_guard lock(m_hookLock);
    m_consumers.popMsgHook = std::move(hook);
}

void NodeRouter::Route(std::string_view packet)
{
    NodeData node;
    ReadNodeData(packet, node);
    // The kind is logged before the length check, so a node with a bad length still leaves a
    // trace.
    const int32_t kind = GetNodeKind(node.path);
    DiagLogf("NODEDATA:%d", kind);
    if (!node.lengthValid)
        return;
    switch (kind) {
    case NODE_COD:
        // Code tables and quotes take the body, which ends at the header's length; messages and
        // settings take everything to the end of the packet.
        RouteCodeTable(node.path, node.body);
        break;
    case NODE_RPT:
        RouteReport(node.path, node.body);
        break;
    case NODE_SRPT:
        RouteIncremental(node.path, node.body);
        break;
    case NODE_MSG:
        DiagLog("接收到弹窗消息！\n");
        RoutePopMsg(node.rest);
        break;
    case NODE_SETTINGS:
        // A pushed document may be as large as a packet; the log line keeps its start.
        if (node.rest.size() > kMaxLoggedBodyBytes)
            DiagLog(std::string(CutGbk(node.rest, kMaxLoggedBodyBytes)) + "... ("
                    + std::to_string(node.rest.size()) + " bytes)");
        else
            DiagLog(node.rest);
        // Only the log line is shortened; the whole document is applied.
        m_consumers.settings->ApplyServerSettings(node.rest);
        break;
    default:
        break;
    }
}

void NodeRouter::RouteCodeTable(std::string_view path, std::string_view body)
{
    // A body that is not a whole number of records is dropped entirely, not cut to the last whole
    // one.
    if (body.empty() || body.size() % kCodeRecordSize != 0)
        return;
    const std::string_view market = NodeMarket(path);
    if (market.empty())
        return;
    m_consumers.codeTable->Update(market, body);
}

void NodeRouter::RouteReport(std::string_view path, std::string_view body)
{
    if (body.empty() || body.size() % kQuoteReportSize != 0)
        return;
    // The hub gets the block before the market is looked up, so a report whose path names no
    // market still reaches it but publishes no index.
    m_consumers.hub->SendThreadData(NODE_RPT, body.data(), static_cast<int32_t>(body.size()));
    m_consumers.feed->ReportReceived(false);

    const std::string_view market = NodeMarket(path);
    if (market.empty())
        return;
    const std::string_view indexCode = market == "SH" ? "000001" : "399001";
    for (size_t at = 0; at < body.size(); at += kQuoteReportSize) {
        const std::string_view record = body.substr(at, kQuoteReportSize);
        if (RecordCode(record) == indexCode) {
            m_consumers.indexStore->Publish(market, record);
            // The first matching record ends the search, so one report publishes at most one index
            // record.
            break;
        }
    }
}

void NodeRouter::RouteIncremental(std::string_view path, std::string_view body)
{
    if (NodeMarket(path).empty())
        return;
    std::string updates = ExpandIncrementalReport(path, body);
    // Cuts a trailing partial update: if an update took 40 bytes, 100 bytes would become 80. Fewer
    // bytes than one update leave nothing to send.
    updates.resize(updates.size() - updates.size() % kQuoteUpdateSize);
    if (updates.empty())
        return;
    // The block was built here for the hub: it is handed over, not copied.
    m_consumers.hub->SendThreadData(NODE_SRPT, std::move(updates));
    m_consumers.feed->ReportReceived(true);
}

void NodeRouter::RoutePopMsg(std::string_view document)
{
    // The hook is copied under the lock and called after its release, so a hook may itself call
    // SetPopMsgHook without deadlock. A hook replaced meanwhile can still finish this call.
    PopMsgHook hook;
    {
        std::lock_guard lock(m_hookLock);
        hook = m_consumers.popMsgHook;
    }
    if (hook)
        hook(document);
}
