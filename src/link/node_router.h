#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "market/quote_records.h" // NODE_RPT, NODE_SRPT

class CCodeTable;
class CSettings;
class IndexStore;
class QuoteFeedMonitor;
class QV_Data_Thread;

// Kinds of a data node, by the end of its path. NODE_RPT (2) and NODE_SRPT (3) are also the
// kinds of the quote blocks that travel through the hub.
constexpr int32_t NODE_UNKNOWN = 0;
constexpr int32_t NODE_COD = 1;
constexpr int32_t NODE_MSG = 4;
constexpr int32_t NODE_SETTINGS = 5;

// The kind of a node path; the suffix is compared without regard to case.
int32_t GetNodeKind(std::string_view path);
// "SH" when the path contains "\SH\", else "SZ" when it contains "\SZ\", else empty. Case
// counts here: "\sh\" is no market.
std::string_view NodeMarket(std::string_view path);

// Receives a pop-up message document (the node body as it came, GBK).
using PopMsgHook = std::function<void(std::string_view document)>;

// Where routed node bodies go. A null member means the process-wide object.
struct NodeConsumers {
    CSettings* settings = nullptr;
    QV_Data_Thread* hub = nullptr;
    CCodeTable* codeTable = nullptr;
    IndexStore* indexStore = nullptr;
    // Told of every report that carried quotes.
    QuoteFeedMonitor* feed = nullptr;
    // Pop-up documents go to this hook until the pop-up manager exists and installs itself
    // here; without a hook they are logged and dropped.
    PopMsgHook popMsgHook;
};

// Hands the body of each received data node to its consumer. Runs on the link thread.
class NodeRouter {
public:
    explicit NodeRouter(NodeConsumers consumers = {});

    // Routes one DT_NODE packet (already unpacked, at least 12 bytes).
    void Route(std::string_view packet);

    // May be called from any thread.
    void SetPopMsgHook(PopMsgHook hook);

    CSettings& Settings() const { return *m_consumers.settings; }
    IndexStore& Indexes() const { return *m_consumers.indexStore; }
    QuoteFeedMonitor& Feed() const { return *m_consumers.feed; }

private:
    void RouteReport(std::string_view path, std::string_view body);
    void RouteIncremental(std::string_view path, std::string_view body);
    void RouteCodeTable(std::string_view path, std::string_view body);
    void RoutePopMsg(std::string_view document);

    NodeConsumers m_consumers;
    std::mutex m_hookLock;
};
