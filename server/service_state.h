#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accounts.h"
#include "client_documents.h"
#include "market_sim.h"
#include "server_options.h"
#include "update_catalog.h"
#include "update_signing.h"

namespace qvdemo {

// A message of the message pages; pop-ups link to them.
struct BoardMessage {
    int id = 0;
    std::string title;   // UTF-8
    std::string content; // UTF-8
    std::string time;    // yyyy-MM-ddTHH:mm:ss.zzz
};

// What the quote server records for the control interface.
struct InstallTagReport {
    std::string sessionUser; // GBK: the logged-in user of the connection
    std::string user;        // GBK: the name in the report
    std::string tag;
};

struct PopMsgReceipt {
    std::string sessionUser;
    std::string first;
    std::string second;
};

// The state the service's parts share. Everything runs on one thread (the event loop of
// the service), so nothing here is locked.
struct ServiceState {
    ServerOptions options;
    AccountBook accounts;
    std::unique_ptr<MarketSim> market;
    bool marketRunning = true;
    UpdateCatalog updates;
    UpdateListInfo updateInfo;
    UpdateSigner updateSigner;
    std::string updateSignMode = "dev";
    // One-shot test modes for the next update file sent: cut off or stalled after N bytes.
    int64_t updateCutNext = -1;
    int64_t updateStallNext = -1;
    ServiceAddresses addresses;

    std::vector<BoardMessage> messages;
    bool validateEnabled = true;

    std::vector<InstallTagReport> installTags;
    std::vector<PopMsgReceipt> receipts;
    // Per user (GBK): the messages they have read, by their receipt (first, second). The
    // pop-up documents that user receives leave them out from then on.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> readMessages;

    int AddMessage(const std::string& title, const std::string& content);
    const BoardMessage* FindMessage(int id) const;
};

// Current local time as "yyyy-MM-ddTHH:mm:ss.zzz" (23 characters).
std::string NowStamp23();

} // namespace qvdemo
