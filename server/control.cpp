/*
 * Runs a line-based text console on a local TCP port for steering the demo service while it runs.
 * Each connection gathers bytes until a newline, hands the line to Execute and writes back the
 * lines it returns. Execute splits off the command word, changes or reads the service state, quote
 * server or market, and closes its answer with one OK or ERR line after any data lines. Operator
 * text arrives in UTF-8 and is converted to GBK where it becomes a user name, password, reason or
 * document for the service; listings are converted back.
 */
#include "control.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QHostAddress>
#include <QTcpSocket>

#include "demo_service.h"
#include "hostile_documents.h"
#include "market/stock_type.h"
#include "node_paths.h"
#include "platform/diag_log.h"
#include "platform/gbk.h"

namespace qvdemo {

namespace {

// Execute sends this text line by line, split at the newlines. The last entry has no newline, so
// the split ends there without an empty line.
const char kHelp[] =
    "status | sessions | tags | receipts | clear-records\n"
    "tokens                           session tokens issued so far (the latest 64)\n"
    "kick USER REASON...              cut a user's sessions off with a reason\n"
    "drop-all                         close every quote-server link\n"
    "listen off|on                    close the quote-server port and every link (the\n"
    "                                 service down, as clients see it) | open it again\n"
    "heartbeat on|off                 echo heartbeats or stay silent\n"
    "logins on|off                    answer logins or stay silent\n"
    "refuse-password PW | accept-password PW   the RePass page gives no value for PW\n"
    "refuse-login USER REASON... | allow-login USER\n"
    "bad-token USER on|off            accept USER with an unusable (31-character) token\n"
    "guest-account GUEST [NAME]       the sign-off answer of GUEST names account NAME\n"
    "validate on|off                  the validation page answers Succeed or fails\n"
    "market stop|start|tick           the simulated market\n"
    "price CODE VALUE                 the next tick trades the share CODE at VALUE\n"
    "quote CODE                       the share's last price and previous close now\n"
    "popmsg TARGET DOCUMENT           publish a pop-up document (one line of XML)\n"
    "popup TARGET TITLE|CONTENT|URL|AUTOCLOSE_MS   publish a one-message document;\n"
    "                                 URL @receipt: a message link the client reports\n"
    "  TARGET: all | action | product | system:USER | track:USER | gifts:USER |\n"
    "          noread:USER | Root\\PopMsg\\...\n"
    "hostile settings|popmsg KIND     push a hostile settings or pop-up node once to every\n"
    "                                 logged-in session; KIND: big | deep | entity | badgbk\n"
    "picture-version V                version of the login picture in the pushed settings\n"
    "update-version V                 version the update list publishes\n"
    "update-serial N | update-expires T  serial and expiry of the list\n"
    "update-sign dev|none|bad|other   signature of the update list (see --update-sign)\n"
    "update-cut N | update-stall N    the next update file sent is cut off (connection\n"
    "                                 closed) or stalls (nothing more sent) after N bytes\n"
    "quit                             close this connection\n"
    "help";

struct Args {
    std::string command;
    std::string rest;
};

// Only spaces separate words, and several in a row count as one: "kick   bob late again" gives
// "kick" and "bob late again". Spaces at the end stay in rest. A line that starts with a space
// gives an empty command, which Execute refuses.
Args SplitCommand(const std::string& line)
{
    size_t sp = line.find(' ');
    if (sp == std::string::npos)
        return {line, {}};
    size_t start = line.find_first_not_of(' ', sp);
    return {line.substr(0, sp), start == std::string::npos ? std::string() : line.substr(start)};
}

// First word and the rest of a text.
std::pair<std::string, std::string> FirstWord(const std::string& text)
{
    Args a = SplitCommand(text);
    return {a.command, a.rest};
}

// Turns a target word into a node path in GBK, or nothing if it fits no form. Fixed words are
// tried first, then the per-user prefixes, then a full path.
std::optional<std::string> PopMsgTarget(const std::string& target)
{
    if (target == "all")
        return node_paths::kPopMsgAll;
    if (target == "action")
        return node_paths::kPopMsgAction;
    if (target == "product")
        return node_paths::kPopMsgProduct;
    const std::pair<const char*, const char*> perUser[] = {
        {"system:", "System.msg"}, {"track:", "TrackMsg.msg"}, {"gifts:", "Gifts.msg"}, {"noread:", "TrackMsgNoRead.msg"}};
    for (auto& [prefix, file] : perUser) {
        std::string p = prefix;
        // A prefix with no name after it is not accepted: "system:" alone falls through to the
        // path check below.
        if (target.rfind(p, 0) == 0 && target.size() > p.size())
            return node_paths::UserPopMsg(Utf8ToGbk(target.substr(p.size())), file);
    }
    std::string gbk = Utf8ToGbk(target);
    // A full path must go beyond the root itself, so the pop-up root cannot be a target.
    if (gbk.rfind(node_paths::kPopMsgRoot, 0) == 0 && gbk.size() > node_paths::kPopMsgRoot.size())
        return gbk;
    return std::nullopt;
}

// Returns an empty text on success and a complete ERR line otherwise, leaving out unchanged.
// Callers that pass the message on cut its first four characters, "ERR ", because err adds them
// again.
std::string OnOff(const std::string& v, bool& out)
{
    if (v == "on") {
        out = true;
        return {};
    }
    if (v == "off") {
        out = false;
        return {};
    }
    return "ERR expected on or off";
}

} // namespace

ControlServer::ControlServer(DemoService& service, QObject* parent) : QObject(parent), m_service(service)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ControlServer::OnNewConnection);
}

bool ControlServer::Listen(uint16_t port, std::string& error)
{
    // Binding to the loopback address keeps the port reachable from this machine only.
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        error = "control interface: " + m_server.errorString().toStdString();
        return false;
    }
    return true;
}

uint16_t ControlServer::Port() const
{
    return m_server.serverPort();
}

void ControlServer::OnNewConnection()
{
    // One newConnection signal can stand for several waiting connections, so the queue is drained
    // until it is empty.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (!socket->peerAddress().isLoopback()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // The buffer lives outside the handler because a line may arrive in several reads. The
        // handler's copy of the pointer owns it, so it goes away when the socket and its
        // connections are destroyed.
        auto buffer = std::make_shared<std::string>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Using the socket as context ends this connection together with the socket, so the raw
        // pointer in the capture is not used after deletion.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            QByteArray data = socket->readAll();
            buffer->append(data.constData(), static_cast<size_t>(data.size()));
            size_t nl;
            // One read may hold several commands; they run in order, and an unfinished last line
            // waits in the buffer for more data.
            while ((nl = buffer->find('\n')) != std::string::npos) {
                std::string line = buffer->substr(0, nl);
                buffer->erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line == "quit") {
                    socket->write("OK bye\n");
                    // disconnectFromHost lets the pending answer go out before closing. Anything
                    // sent after quit is discarded with the buffer.
                    socket->disconnectFromHost();
                    buffer->clear();
                    return;
                }
                std::string answer;
                for (const auto& l : Execute(line))
                    answer += l + "\n";
                socket->write(answer.data(), static_cast<qint64>(answer.size()));
            }
            // This comes after the complete lines have been taken out, so it bounds only the
            // unfinished remainder, which would otherwise grow for as long as no newline came.
            if (buffer->size() > kMaxLine) {
                socket->write("ERR line too long\n");
                socket->disconnectFromHost();
                buffer->clear();
            }
        });
    }
}

// Runs one command and returns its answer lines without newlines. Commands are tested one after
// another and each branch returns, so reaching the end means the word is unknown.
std::vector<std::string> ControlServer::Execute(const std::string& line)
{
    ServiceState& state = m_service.State();
    QuoteServer& quote = m_service.Quote();
    auto [command, rest] = SplitCommand(line);
    std::vector<std::string> out;
    // Both helpers append the closing line to whatever out already holds, so data lines must be
    // pushed before calling them. Their result is a copy of out, ready to be returned.
    auto ok = [&out](const std::string& text = {}) {
        out.push_back(text.empty() ? "OK" : "OK " + text);
        return out;
    };
    auto err = [&out](const std::string& text) {
        out.push_back("ERR " + text);
        return out;
    };
    // Only the command word is logged; the arguments can hold passwords.
    DiagLogf("control: %s\n", command.c_str());

    if (command.empty())
        return err("empty command");
    if (command == "help") {
        std::string h = kHelp;
        size_t pos = 0;
        while (pos < h.size()) {
            size_t nl = h.find('\n', pos);
            out.push_back(h.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
            if (nl == std::string::npos)
                break;
            pos = nl + 1;
        }
        return ok();
    }
    if (command == "status") {
        const auto& m = *state.market;
        return ok("quote=" + std::to_string(m_service.QuotePort()) + " http=" + std::to_string(m_service.HttpPort()) +
                  " control=" + std::to_string(m_service.ControlPort()) + " sessions=" +
                  std::to_string(quote.Sessions().size()) + " market=" + (state.marketRunning ? "running" : "stopped") +
                  " tick=" + std::to_string(m.TickCount()) + " day=" + std::to_string(m.Day()) +
                  " securities=" + std::to_string(m.Securities().size()) + " pushes=" +
                  std::to_string(quote.PushFramesSent()));
    }
    // Columns are separated by tabs, and the closing OK carries the number of rows, which lets a
    // reader check that it has them all. The tags, tokens and receipts listings work the same way.
    if (command == "sessions") {
        auto sessions = quote.Sessions();
        for (const auto& s : sessions)
            out.push_back(GbkToUtf8(s.user) + "\t" + (s.loggedIn ? "logged-in" : "connected") + "\t" +
                          (s.guest ? "guest" : "named") + "\t" + s.peer + "\t" + std::to_string(s.subscriptions));
        return ok(std::to_string(sessions.size()));
    }
    if (command == "tags") {
        for (const auto& t : state.installTags)
            out.push_back(GbkToUtf8(t.sessionUser) + "\t" + GbkToUtf8(t.user) + "\t" + GbkToUtf8(t.tag));
        return ok(std::to_string(state.installTags.size()));
    }
    if (command == "tokens") {
        const auto tokens = state.accounts.IssuedTokens();
        for (const auto& [token, user] : tokens)
            out.push_back(GbkToUtf8(user) + "\t" + token);
        return ok(std::to_string(tokens.size()));
    }
    if (command == "receipts") {
        for (const auto& r : state.receipts)
            out.push_back(GbkToUtf8(r.sessionUser) + "\t" + GbkToUtf8(r.first) + "\t" + GbkToUtf8(r.second));
        return ok(std::to_string(state.receipts.size()));
    }
    // Clears what the tags and receipts commands list; accounts and tokens stay as they are.
    if (command == "clear-records") {
        state.installTags.clear();
        state.receipts.clear();
        return ok();
    }
    // The reason may be empty, but the user may not. The number in the answer is what Kick
    // returns.
    if (command == "kick") {
        auto [user, reason] = FirstWord(rest);
        if (user.empty())
            return err("usage: kick USER REASON...");
        return ok(std::to_string(quote.Kick(Utf8ToGbk(user), Utf8ToGbk(reason))));
    }
    if (command == "drop-all")
        return ok(std::to_string(quote.DropAll()));
    // Turning the port off answers with the number StopListening returns. Turning it on again asks
    // for the port the quote server reports, so clients need no new address.
    if (command == "listen") {
        bool on = false;
        if (auto e = OnOff(rest, on); !e.empty())
            return err(e.substr(4));
        if (!on)
            return ok(std::to_string(quote.StopListening()));
        std::string error;
        if (!quote.Listen(quote.Port(), error))
            return err(error);
        return ok();
    }
    // The three switches share one parser; the flag is parsed before anything is changed, so a
    // wrong word leaves the switch as it was.
    if (command == "heartbeat" || command == "logins" || command == "validate") {
        bool on = false;
        if (auto e = OnOff(rest, on); !e.empty())
            return err(e.substr(4));
        if (command == "heartbeat")
            quote.SetHeartbeatEcho(on);
        else if (command == "logins")
            quote.SetAnswerLogins(on);
        else
            state.validateEnabled = on;
        return ok();
    }
    // The whole rest is the password, so it may contain spaces, including trailing ones. Refusing
    // also stops values already issued for it, since CheckLogin looks at the refused set again.
    if (command == "refuse-password" || command == "accept-password") {
        if (rest.empty())
            return err("usage: " + command + " PASSWORD");
        state.accounts.RefusePassword(Utf8ToGbk(rest), command == "refuse-password");
        return ok();
    }
    // The first word is the user and the remainder the reason, so a user name with a space cannot
    // be given here.
    if (command == "refuse-login") {
        auto [user, reason] = FirstWord(rest);
        if (user.empty())
            return err("usage: refuse-login USER REASON...");
        quote.RefuseLogin(Utf8ToGbk(user), Utf8ToGbk(reason));
        return ok();
    }
    if (command == "allow-login") {
        if (rest.empty())
            return err("usage: allow-login USER");
        quote.AllowLogin(Utf8ToGbk(rest));
        return ok();
    }
    if (command == "bad-token") {
        // Any error from OnOff is replaced by the usage line, which covers a missing user and a
        // wrong flag alike.
        auto [user, flag] = FirstWord(rest);
        bool on = false;
        if (user.empty() || !OnOff(flag, on).empty())
            return err("usage: bad-token USER on|off");
        quote.SetBadToken(Utf8ToGbk(user), on);
        return ok();
    }
    if (command == "guest-account") {
        // Without a NAME the account passed on is the conversion of an empty text.
        auto [guest, name] = FirstWord(rest);
        if (guest.empty())
            return err("usage: guest-account GUEST [NAME]");
        quote.SetGuestAccount(Utf8ToGbk(guest), Utf8ToGbk(name));
        return ok();
    }
    if (command == "market") {
        if (rest == "stop" || rest == "start") {
            m_service.SetMarketRunning(rest == "start");
            return ok();
        }
        // Advances the market by one step on request and answers with the tick count afterwards.
        if (rest == "tick") {
            m_service.Tick();
            return ok(std::to_string(state.market->TickCount()));
        }
        return err("usage: market stop|start|tick");
    }
    if (command == "price" || command == "quote") {
        auto [code, value] = FirstWord(rest);
        // A share first: 000001 is Shanghai's index and a Shenzhen share.
        std::optional<size_t> found;
        // Shanghai is searched first and its hit kept, but a later hit replaces it if that is an A
        // share. For 000001 the Shanghai index is found first and the Shenzhen share then takes
        // its place; a code that is only an index still resolves to the index.
        for (int32_t market : {MARKET_SH, MARKET_SZ}) {
            auto i = state.market->Find(market, code);
            if (i && (!found || state.market->Securities()[*i].type == TYPE_A_SHARE))
                found = i;
        }
        if (command == "quote") {
            // FirstWord puts anything after the code into value, so a filled value means too many
            // words.
            if (code.empty() || !value.empty())
                return err("usage: quote CODE");
            if (!found)
                return err("no such code: " + code);
            const QuoteValues& q = state.market->Quote(*found);
            char text[96];
            std::snprintf(text, sizeof text, "last=%.2f prev=%.2f", static_cast<double>(q.last),
                          static_cast<double>(q.prevClose));
            return ok(text);
        }
        char* end = nullptr;
        const double price = std::strtod(value.c_str(), &end);
        // The end pointer must reach the end of the text, so "12.5x" is refused. Writing the test
        // as !(price > 0) also refuses NaN, which a plain price <= 0 would let through, and the
        // upper limit refuses infinity.
        if (code.empty() || value.empty() || end == nullptr || *end != '\0' || !(price > 0) || price > 1e6)
            return err("usage: price CODE VALUE (a price above 0)");
        if (!found)
            return err("no such code: " + code);
        state.market->MovePrice(*found, static_cast<float>(price));
        return ok();
    }
    if (command == "popmsg") {
        auto [target, doc] = FirstWord(rest);
        auto path = PopMsgTarget(target);
        if (!path)
            return err("unknown target " + target);
        if (doc.empty())
            return err("usage: popmsg TARGET DOCUMENT");
        // The document is passed on as typed, apart from the conversion to GBK; it is not parsed
        // or checked here.
        m_service.PublishPopMsg(*path, Utf8ToGbk(doc));
        return ok();
    }
    if (command == "popup") {
        auto [target, fields] = FirstWord(rest);
        auto path = PopMsgTarget(target);
        if (!path)
            return err("unknown target " + target);
        std::vector<std::string> parts;
        size_t pos = 0;
        // Splits at every bar and keeps empty fields, so "all Hi|Text||5000" gives the title, the
        // content, an empty address and a timer. No field can itself contain a bar.
        for (;;) {
            size_t bar = fields.find('|', pos);
            parts.push_back(fields.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
            if (bar == std::string::npos)
                break;
            pos = bar + 1;
        }
        // Title and content must both be present, though the content may be empty; address and
        // timer are optional.
        if (parts.size() < 2 || parts.size() > 4 || parts[0].empty())
            return err("usage: popup TARGET TITLE|CONTENT|URL|AUTOCLOSE_MS");
        PopMsgSpec item;
        item.title = parts[0];
        item.content = parts[1];
        // The message is stored before the link is built because a receipt link needs its id.
        int id = state.AddMessage(item.title, item.content);
        std::string url = parts.size() > 2 ? parts[2] : std::string();
        if (url == "@receipt") {
            // Four distinct dates, so a test can tell date3 from date4.
            std::string base = NowStamp23();
            // Keeps the first 22 characters and replaces the last one, so the four texts differ
            // only in the final digit of the milliseconds.
            auto stamp = [&base](char c) { return base.substr(0, 22) + c; };
            url = ReceiptMessageLink(id, stamp('1'), stamp('2'), stamp('3'), stamp('4'));
        }
        if (!url.empty())
            item.forMore = {"查看详情", url};
        if (parts.size() > 3 && !parts[3].empty()) {
            int32_t ms = 0;
            auto [p, ec] = std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), ms);
            // The whole field must be a number, so "5s" or a leading space fails. A value above
            // 2147483647 does not fit and is reported through ec.
            if (ec != std::errc() || p != parts[3].data() + parts[3].size() || ms < 0)
                return err("AUTOCLOSE_MS must be a number of milliseconds");
            // A timer of 0 is accepted but leaves autoClose at 0, so the document gets no
            // AutoClose element. With 5000, autoClose becomes 1 and the timer 5000.
            if (ms > 0) {
                item.autoClose = 1;
                item.timerMs = ms;
            }
        }
        m_service.PublishPopMsg(*path, BuildPopMsgDocument({item}));
        // The answer repeats the id and the final address, so a caller using @receipt learns the
        // dates it should see reported.
        return ok("id=" + std::to_string(id) + " url=" + url);
    }
    if (command == "hostile") {
        auto [target, kind] = FirstWord(rest);
        if (target != "settings" && target != "popmsg")
            return err("usage: hostile settings|popmsg big|deep|entity|badgbk");
        // The document is built for the chosen target, and an unknown kind yields nothing, so no
        // push happens.
        auto doc = BuildHostileDocument(kind, target == "settings", state.addresses);
        if (!doc)
            return err("unknown kind " + kind + " (big, deep, entity, badgbk)");
        const std::string& path = target == "settings" ? node_paths::kSettings : node_paths::kPopMsgAll;
        // Pop-up documents go to the node shared by all users, settings to the settings node. The
        // answer gives the count PushOnce returns and the size in bytes.
        const int sessions = quote.PushOnce(path, *doc);
        return ok("sessions=" + std::to_string(sessions) + " bytes=" + std::to_string(doc->size()));
    }
    if (command == "picture-version") {
        if (rest.empty())
            return err("usage: picture-version V");
        m_service.SetPictureVersion(rest);
        return ok();
    }
    if (command == "update-sign") {
        // The mode is stored as text, so only the four listed words are let through.
        if (rest != "dev" && rest != "none" && rest != "bad" && rest != "other")
            return err("usage: update-sign dev|none|bad|other");
        state.updateSignMode = rest;
        return ok();
    }
    if (command == "update-cut" || command == "update-stall") {
        // n starts at -1 and from_chars leaves it alone on failure. Empty input, trailing
        // characters and negative numbers are refused, while 0 is a valid count.
        int64_t n = -1;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
        if (ec != std::errc() || p != rest.data() + rest.size() || n < 0)
            return err("usage: " + command + " BYTES");
        (command == "update-cut" ? state.updateCutNext : state.updateStallNext) = n;
        return ok();
    }
    // The value is stored as typed, without checking that a serial is a number or an expiry a
    // time; only an empty one is refused.
    if (command == "update-serial" || command == "update-expires") {
        if (rest.empty())
            return err("usage: " + command + " VALUE");
        (command == "update-serial" ? state.updateInfo.serial : state.updateInfo.expires) = rest;
        return ok();
    }
    if (command == "update-version") {
        if (rest.empty())
            return err("usage: update-version V");
        // Changes just the version; serial and expiry keep their values until set by their own
        // commands.
        state.updateInfo.version = rest;
        return ok();
    }
    return err("unknown command " + command + " (try help)");
}

} // namespace qvdemo
