// The development quote service over real loopback TCP, checked with the client's own codec,
// settings and XML reader.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include "config/settings.h"
#include "demo_server_fixture.h"
#include "link/packet_codec.h"
#include "link/packets.h"
#include "market/quote_records.h"
#include "market/stock_type.h"
#include "platform/gbk.h"
#include "platform/xml_cursor.h"
#include "popup/pop_msg_parser.h"
#include "test_paths.h"

namespace {

// ---------------------------------------------------------------- a raw quote-server peer

class QuoteClient {
public:
    // Blocks for up to 5 s. The waitFor calls in this class drive the socket themselves, so no Qt
    // event loop has to run in the test thread.
    bool Connect(uint16_t port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }

    // Frames one packet and writes it. The ASSERT leaves just this function when framing fails:
    // the failure is recorded, but the calling test goes on and will probably stop at the answer
    // that does not come.
    void Send(const std::string& packet)
    {
        std::string frame;
        ASSERT_TRUE(FramePacket(packet, frame));
        SendRaw(frame);
    }

    // Writes the bytes as they are, without FramePacket, which lets a test send broken or cut
    // frames. The wait pushes the data out before the test starts to look for an answer.
    void SendRaw(const std::string& bytes)
    {
        m_socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        m_socket.waitForBytesWritten(5000);
    }

    // The next packet; nothing on time-out or when the server closed the link.
    std::optional<std::string> Next(int timeoutMs = 5000)
    {
        // One deadline covers the whole call, however many reads it takes to complete a packet.
        QDeadlineTimer deadline(timeoutMs);
        // Frames already held in m_in are tried before the socket is read, so when one read brings
        // three packets, three calls return them one by one and in order. A partial frame stays in
        // m_in and the loop reads on.
        for (;;) {
            std::string_view block;
            SplitStatus s = m_in.Next(block);
            if (s == SplitStatus::Frame) {
                std::string packet;
                if (UnpackBlock(block, packet) == UnpackStatus::Ok)
                    return packet;
                // A block that does not unpack fails the test, yet the frame boundaries are still
                // known, so reading goes on with the next frame. After a corrupt frame there is no
                // boundary to go on from, and the call ends.
                ADD_FAILURE() << "the server sent a block that does not unpack";
                continue;
            }
            if (s == SplitStatus::Corrupt) {
                ADD_FAILURE() << "the server sent a corrupt frame";
                return std::nullopt;
            }
            // Checked after the buffer has been tried, so a complete packet that is already in
            // m_in is returned even when no time is left.
            if (deadline.hasExpired())
                return std::nullopt;
            // waitForReadyRead reports new data, not data the socket already holds. Without the
            // bytesAvailable test, bytes that arrived during an earlier wait could sit there until
            // the time-out.
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return std::nullopt;
            QByteArray data = m_socket.readAll();
            m_in.Append(data.constData(), static_cast<size_t>(data.size()));
        }
    }

    // The next packet of a datatype (and node path), skipping pushes of other nodes.
    std::optional<std::string> NextOf(int32_t datatype, const std::string& path = {}, int timeoutMs = 5000)
    {
        // The deadline is shared by all the packets looked at, so a steady stream of other pushes
        // cannot extend the wait. Packets that do not match are dropped, not kept: a test must ask
        // for answers in the order in which they arrive.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            auto p = Next(static_cast<int>(deadline.remainingTime()));
            if (!p)
                return std::nullopt;
            PacketHeader h;
            ReadPacketHeader(*p, h);
            if (h.datatype != datatype)
                continue;
            // An empty path matches packets of any node. A test that expects an answer about the
            // empty path has to compare the path itself.
            if (!path.empty()) {
                NodeData n;
                ReadNodeData(*p, n);
                // An invalid-node answer carries its path in a different layout from a data
                // packet, so the reader is chosen by datatype.
                std::string got = datatype == DT_NODE_INVALID ? ReadNodeInvalidPath(*p) : n.path;
                if (got != path)
                    continue;
            }
            return p;
        }
        return std::nullopt;
    }

    // The body of the next data packet of a node.
    std::optional<std::string> NodeBody(const std::string& path, int timeoutMs = 5000)
    {
        // Nothing is returned for a time-out, a closed link or a body whose length is not valid.
        // Invalid-node answers that arrive during the wait are dropped by NextOf, so a test that
        // needs one must read it in its turn.
        auto p = NextOf(DT_NODE, path, timeoutMs);
        if (!p)
            return std::nullopt;
        NodeData n;
        ReadNodeData(*p, n);
        if (!n.lengthValid)
            return std::nullopt;
        // Copied into a string of its own, because the packet p ends with this call.
        return std::string(n.body);
    }

    // True when the server closes the link within the time.
    bool ClosedByServer(int timeoutMs = 5000)
    {
        // Whatever still arrives is read and thrown away, so a test that wants the last packet,
        // such as a kick reason, must fetch it before calling this. When the link closes, the wait
        // returns false and the state test ends the loop.
        QDeadlineTimer deadline(timeoutMs);
        while (m_socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            if (m_socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                m_socket.readAll();
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    // Gives a test direct access to the socket, for instance to close the link from the client's
    // side.
    QTcpSocket& Socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    // Bytes received but not yet returned as packets. It lives as long as the link, because a
    // frame may be split over several reads and over several calls of Next.
    FrameBuffer m_in;
};

// ---------------------------------------------------------------- plain HTTP over a socket

struct HttpAnswer {
    // Stays 0 when no answer could be parsed, which equals no real HTTP status, so status checks
    // fail on a missing answer too.
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// Sends raw request bytes and reads answers until the server closes (or time-out).
std::string HttpExchange(uint16_t port, const std::string& request, int timeoutMs = 5000)
{
    // The end of the answer is recognised by the server closing the connection, not by
    // Content-Length. A request after which the server keeps the link open costs the full
    // time-out, so requests should carry "Connection: close" or be ones the server ends itself.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(timeoutMs))
        return {};
    s.write(request.data(), static_cast<qint64>(request.size()));
    std::string all;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A false result means either time-out or disconnection. If the socket is still connected
        // the loop condition decides; if not, the answer is complete.
        if (s.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            all += s.readAll().toStdString();
        else if (s.state() != QAbstractSocket::ConnectedState)
            break;
    }
    // Picks up bytes that came in together with the close.
    all += s.readAll().toStdString();
    return all;
}

// Splits one answer off the front of `raw`.
std::optional<HttpAnswer> ParseAnswer(std::string& raw)
{
    // The blank line ends the head. Without one the answer is incomplete, nothing is returned and
    // raw is left untouched.
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return std::nullopt;
    HttpAnswer a;
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (std::sscanf(line.c_str(), "HTTP/1.1 %d", &a.status) != 1)
        return std::nullopt;
    while (std::getline(head, line)) {
        // getline splits at the line feed and leaves the carriage return. The last header line has
        // none, because the head was cut off in front of the final CR LF pair.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive in HTTP, so they are lowered once here and looked up
        // in lower case by the tests. A header that occurs twice keeps its later value.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    // An answer without Content-Length counts as having an empty body; what follows its head then
    // stays in raw.
    size_t length = std::stoul(a.headers.count("content-length") ? a.headers["content-length"] : "0");
    a.body = raw.substr(end + 4, length);
    // Removes exactly this answer so the next call starts at the following one. With the blank
    // line at 100 and a length of 20, 124 characters go: 100 of head, 4 of separator, 20 of body.
    // The min covers a body that was cut short.
    raw.erase(0, std::min(raw.size(), end + 4 + length));
    return a;
}

// Sends "Connection: close" so that HttpExchange returns as soon as the answer is complete. Each
// line in extraHeaders must bring its own CR LF, since the blank line that ends the head is added
// right behind it. A failed exchange gives an HttpAnswer with status 0.
HttpAnswer HttpGet(uint16_t port, const std::string& target, const std::string& extraHeaders = {})
{
    std::string raw =
        HttpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n");
    auto a = ParseAnswer(raw);
    return a ? *a : HttpAnswer{};
}

// Works on bytes, not characters, so text must be converted to GBK first where the service expects
// GBK. Letters and digits stay; every other byte becomes % and two hex digits. ':' is 0x3A: the
// high half gives '3', the low half 10 gives 'A', so the result is %3A.
std::string PercentEncodeBytes(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned: a signed GBK byte would be negative, which isalnum does not
    // accept and which would give a negative index into hex.
    for (unsigned char c : bytes) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The RePass value as the client reads it: the text of the first div in the top-level body.
std::optional<std::string> RePassValue(uint16_t httpPort, const std::string& passwordGbk)
{
    // The result has two kinds of failure. No value at all means the page did not come or did not
    // have the expected form; an empty string means the page came but the service gave no RePass
    // for this password.
    HttpAnswer a = HttpGet(httpPort, "/Nuvaro/Track/RePass.aspx?pwd=" + PercentEncodeBytes(passwordGbk) + "&param=param");
    if (a.status != 200)
        return std::nullopt;
    XmlCursor xml;
    if (!xml.SetDoc(a.body) || !xml.FindElem("body") || !xml.FindChildElem("div"))
        return std::nullopt;
    return xml.GetChildData();
}

// Sends one login and waits for its answer, with user and rePass already in the bytes the packet
// needs (GBK for names). Works on any connected link, also one that has logged in before.
ResultText LoginAnswer(QuoteClient& c, const std::string& user, const std::string& rePass, int32_t build = 0)
{
    c.Send(BuildLoginPacket(user, rePass, build));
    // The -1 survives when no answer comes, so a test can tell silence from a refusal, which has
    // result 0. LogIn and LogInGuest take any other value as success, but the text is empty in
    // that case and they still return an empty token.
    ResultText r{-1, {}};
    auto p = c.NextOf(DT_LOGIN);
    if (p)
        ReadLoginAnswer(*p, r);
    return r;
}

// Logs a named user in; the session token.
std::string LogIn(DemoServer& server, QuoteClient& c, const std::string& user, const std::string& password)
{
    // A named login has two steps: the password goes to the web page, which hands out a RePass
    // value, and the quote link then shows that value instead of the password. An empty result
    // means that one of the steps failed.
    auto value = RePassValue(server.HttpPort(), Utf8ToGbk(password));
    if (!value || value->empty())
        return {};
    ResultText r = LoginAnswer(c, Utf8ToGbk(user), *value);
    return r.result != 0 ? r.text : std::string();
}

// A guest logs in with a name and an empty RePass value, so the web page is not needed. Returns
// the session token, or an empty string when refused or unanswered.
std::string LogInGuest(QuoteClient& c, const std::string& guest)
{
    ResultText r = LoginAnswer(c, guest, "");
    return r.result != 0 ? r.text : std::string();
}

// ---------------------------------------------------------------- report bodies

// Full-report records as the client decodes them, by code.
std::vector<QuoteReportRecord> DecodeFullReport(const std::string& body)
{
    std::vector<QuoteReportRecord> out;
    // A rest shorter than one record is ignored here, so tests that care about the length check it
    // before decoding.
    for (size_t at = 0; at + kQuoteReportSize <= body.size(); at += kQuoteReportSize)
        out.push_back(QuoteReportRecord::Decode(body.data() + at));
    return out;
}

// Brings full-report records forward with an incremental report, expanded by the client's own
// code; false when a record names a code the full report did not have.
bool ApplyIncremental(const std::string& path, const std::string& body,
                      std::map<std::string, QuoteReportRecord>& quotes, std::string& problem, int* newDays = nullptr)
{
    // The body is made of units of 5 bytes, so any other length shows a cut or misread report
    // before anything is applied.
    if (body.size() % 5 != 0) {
        problem = "length not a multiple of 5";
        return false;
    }
    std::string expanded = ExpandIncrementalReport(path, body);
    // An empty body is a valid report without changes, but a body with content that expands to
    // nothing means the client's code could not read it.
    if (!body.empty() && expanded.empty()) {
        problem = "nothing expanded";
        return false;
    }
    for (size_t at = 0; at + kQuoteUpdateSize <= expanded.size(); at += kQuoteUpdateSize) {
        QuoteUpdateRecord u = QuoteUpdateRecord::Decode(expanded.data() + at);
        auto it = quotes.find(std::string(u.Code()));
        // An update is a difference to a record from the full report, so without that record there
        // is nothing to apply it to. Records handled earlier in the same body stay applied when
        // this returns false.
        if (it == quotes.end()) {
            problem = "unknown code " + std::string(u.Code());
            return false;
        }
        QuoteReportRecord& q = it->second;
        // Must run before the new value is copied below, or the two would always be equal. A
        // previous close that is sent again unchanged is not counted.
        if (u.hasPrevClose && newDays != nullptr && u.prevClose != q.prevClose)
            ++*newDays;
        // Each value has its own flag, and a value without the flag keeps what the earlier reports
        // gave. Copying unflagged values would overwrite good data with whatever the record holds
        // there.
        if (u.hasPrevClose) q.prevClose = u.prevClose;
        if (u.hasOpen) q.open = u.open;
        if (u.hasHigh) q.high = u.high;
        if (u.hasLow) q.low = u.low;
        if (u.hasLast) q.last = u.last;
        if (u.hasVolume) q.volume = u.volume;
        if (u.hasAmount) q.amount = u.amount;
        if (u.hasBid) q.bid = u.bid;
        if (u.hasAsk) q.ask = u.ask;
    }
    return true;
}

// Reads a fixed-width text field that is filled up with NUL bytes: ten bytes holding "600000" and
// four NULs give "600000". A field that uses its full width has no NUL, find returns npos and the
// whole field is kept.
std::string Field(const std::string& b, size_t at, size_t width)
{
    std::string s = b.substr(at, width);
    return s.substr(0, s.find('\0'));
}

// The name stays in GBK as it was sent, so the tests can check its bytes before any conversion.
struct CodeRecord {
    std::string code, nameGbk;
    uint32_t type = 0;
};

// Each record takes 34 bytes: the code in bytes 0 to 9, the GBK name in 10 to 29 and the type in
// 30 to 33. A body of 68 bytes therefore gives two records, and a shorter rest is ignored.
std::vector<CodeRecord> DecodeCodeTable(const std::string& body)
{
    std::vector<CodeRecord> out;
    for (size_t at = 0; at + 34 <= body.size(); at += 34) {
        std::string r = body.substr(at, 34);
        uint32_t type;
        // memcpy is used because the four bytes lie at an arbitrary address; reading them through
        // a uint32_t pointer could be misaligned.
        std::memcpy(&type, r.data() + 30, 4);
        out.push_back({Field(r, 0, 10), Field(r, 10, 20), type});
    }
    return out;
}

const std::string kSettingsNode = "Root\\System\\Settings.xml";
// Node paths are compared with upper and lower case by the service, so these helpers must spell
// them exactly. For "SH" they give Root\SH\HQ\all.RPT, Root\SH\HQ\smallupdatepart.SRPT and
// Root\SH\CodeTable\SH.cod.
std::string FullNode(const char* m) { return std::string("Root\\") + m + "\\HQ\\all.RPT"; }
std::string SrptNode(const char* m) { return std::string("Root\\") + m + "\\HQ\\smallupdatepart.SRPT"; }
std::string CodNode(const char* m) { return std::string("Root\\") + m + "\\CodeTable\\" + m + ".cod"; }

// ---------------------------------------------------------------- one service for most tests

class DemoServerTest : public ::testing::Test {
protected:
    // Starts one service for all tests of this fixture. A failed start is kept as text, because it
    // has to be reported by every test and not just once here.
    static void SetUpTestSuite()
    {
        s_server = new DemoServer({"--user", "alice", "--password", "秘密pw", "--user", "bob", "--password", "hunter2"});
        if (!s_server->Start())
            s_error = s_server->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // A failed ASSERT here keeps the test body from running. The second check catches a service
    // that ended during an earlier test, so the later ones fail with a clear cause.
    void SetUp() override
    {
        ASSERT_TRUE(s_error.empty()) << s_error;
        ASSERT_TRUE(s_server->Running());
    }

    // Shared by all tests of the fixture, including its switches, its records and the messages it
    // holds. A test that turns something off through the control port has to turn it on again, and
    // one that counts records clears them first.
    static DemoServer* s_server;
    static std::string s_error;
};

DemoServer* DemoServerTest::s_server = nullptr;
std::string DemoServerTest::s_error;

} // namespace

// ---------------------------------------------------------------- start, stop, client folder

TEST(DemoServerProcess, StartsOnEphemeralPortsWritesTheClientFolderAndStopsCleanly)
{
    DemoServer server({"--install-tag", "TAG42"});
    ASSERT_TRUE(server.Start()) << server.Error();
    EXPECT_NE(server.QuotePort(), 0);
    EXPECT_NE(server.HttpPort(), 0);
    EXPECT_NE(server.ControlPort(), 0);
    // A set drops duplicates, so a size of 3 proves that the three ports differ.
    EXPECT_EQ((std::set<uint16_t>{server.QuotePort(), server.HttpPort(), server.ControlPort()}).size(), 3u);

    // The client's own settings reader finds the service in the folder.
    TempDir config;
    // Both variables must be set before the settings are loaded. The first leads the client to the
    // folder the service wrote; the second gives it an empty configuration folder, in place of
    // that of the user who runs the tests.
    ScopedEnv programDir("QUORVEX_PROGRAM_DIR", server.ProgramDir());
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    CSettings settings;
    ASSERT_TRUE(settings.Load());
    ASSERT_TRUE(settings.SelectServer());
    EXPECT_EQ(settings.ServerAddress(), "127.0.0.1");
    EXPECT_EQ(settings.ServerPort(), server.QuotePort());
    EXPECT_EQ(settings.Domain(), server.Domain());
    EXPECT_EQ(settings.UpdateList(), server.Domain() + "update/UpdateList.xml");
    // rfind with position 0 can match just at the start of the text, so a result of 0 means
    // "begins with". The same test is used throughout for pages and answers.
    EXPECT_EQ(settings.RePassAddress().rfind(server.Domain() + "Nuvaro/Track/RePass.aspx?pwd=", 0), 0u);
    EXPECT_TRUE(settings.InstallTagPresent());
    EXPECT_EQ(settings.InstallTag(), "TAG42");

    // The same document is the pushed settings node, and the client accepts it.
    QuoteClient c;
    ASSERT_TRUE(c.Connect(server.QuotePort()));
    // The login has to come first, because node requests on a link that has not logged in are not
    // answered.
    ASSERT_FALSE(LogInGuest(c, "~00AABBCCDDEE~").empty());
    c.Send(BuildNodeRequest(DT_NODE, kSettingsNode));
    auto pushed = c.NodeBody(kSettingsNode);
    ASSERT_TRUE(pushed.has_value());
    // The pushed body and the file must be equal byte for byte, so a client gets the same settings
    // from either source.
    EXPECT_EQ(*pushed, ReadFile(server.ProgramDir() + "/Settings.xml"));
    EXPECT_TRUE(settings.ApplyServerSettings(*pushed));

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(server.Running());
}

TEST(DemoServerProcess, RefusesBadOptionsAndUnusableFiles)
{
    TempDir dir;
    // A line without a colon has a name but no password, which must make the whole file unusable.
    WriteFile(dir.File("bad-accounts"), "alice\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"--tick-ms", "abc"},
        {"--user", "alice"},
        {"--accounts", dir.File("missing")},
        {"--accounts", dir.File("bad-accounts")},
        {"--codes", dir.File("missing.csv")},
    };
    for (const auto& args : cases) {
        // Each set of options gets a service of its own, since the failure is expected during the
        // start. The message shows just the option name, so the two --accounts cases look alike in
        // a failure report.
        DemoServer server(args);
        EXPECT_FALSE(server.Start(10000)) << args[0];
    }
}

// ---------------------------------------------------------------- login, RePass, validation

TEST_F(DemoServerTest, NamedLoginRePassAndValidation)
{
    QuoteClient c;
    ASSERT_TRUE(c.Connect(s_server->QuotePort()));
    std::string token = LogIn(*s_server, c, "alice", "秘密pw");
    // A usable token has 32 characters; RefusedLogins has the service hand out one of 31 to show
    // the difference.
    ASSERT_EQ(token.size(), 32u);

    // Returns the page's text, which begins with "Succeed" when name, token and version fit
    // together. The checks below start from a good triple and change one part at a time: the name,
    // the token, then the version.
    auto validate = [&](const std::string& user, const std::string& tok, const std::string& version) {
        return HttpGet(s_server->HttpPort(), "/Nuvaro/UserCenter/Validate.aspx?UserName=" + user + "&Validate=" + tok +
                                                 "&Version=" + version)
            .body;
    };
    EXPECT_EQ(validate("alice", token, "0").rfind("Succeed", 0), 0u);
    EXPECT_NE(validate("bob", token, "0").rfind("Succeed", 0), 0u);
    EXPECT_NE(validate("alice", std::string(32, 'a'), "0").rfind("Succeed", 0), 0u);
    EXPECT_NE(validate("alice", token, "x1").rfind("Succeed", 0), 0u);

    // The validation page follows the control switch.
    ASSERT_TRUE(s_server->ControlOk("validate off"));
    EXPECT_NE(validate("alice", token, "0").rfind("Succeed", 0), 0u);
    ASSERT_TRUE(s_server->ControlOk("validate on"));

    // A closed link takes its token with it.
    c.Socket().disconnectFromHost();
    QDeadlineTimer deadline(5000);
    while (validate("alice", token, "0").rfind("Succeed", 0) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    EXPECT_NE(validate("alice", token, "0").rfind("Succeed", 0), 0u);
}

TEST_F(DemoServerTest, RefusedLogins)
{
    // A wrong password gets a page without a value.
    auto none = RePassValue(s_server->HttpPort(), "wrong");
    // The page must exist and hold no value: a missing page would also give no login but would be
    // a different error.
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    auto value = RePassValue(s_server->HttpPort(), "hunter2");
    ASSERT_TRUE(value && !value->empty());
    EXPECT_LE(value->size(), 39u);

    struct Case {
        const char* what;
        std::string user, rePass;
    };
    // The value is spent by the first login that shows it, whatever its result.
    const std::vector<Case> cases = {
        {"RePass issued for another account's password", Utf8ToGbk("alice"), *value},
        {"RePass already spent", "bob", *value},
        {"made-up RePass", "bob", "0123456789abcdef01234567"},
        {"unknown user", "mallory", "x"},
        {"empty user", "", "x"},
    };
    // The order of the cases matters. The first shows bob's value under alice's name and spends
    // it; the second shows the same value with the right name, so the one reason left to refuse it
    // is that it has been used.
    for (const auto& k : cases) {
        QuoteClient c;
        ASSERT_TRUE(c.Connect(s_server->QuotePort()));
        ResultText r = LoginAnswer(c, k.user, k.rePass);
        // Exactly 0 is asked for, because -1 would mean that no answer came. A refusal must also
        // carry a text for the user.
        EXPECT_EQ(r.result, 0) << k.what;
        EXPECT_FALSE(r.text.empty()) << k.what;
        // Nothing but heartbeats and logins is served before a login succeeds.
        c.Send(BuildNodeRequest(DT_NODE, CodNode("SH")));
        // Silence can only be shown by waiting, and 300 ms are spent here for each case. Any
        // packet at all would fail the check.
        EXPECT_FALSE(c.Next(300).has_value()) << k.what;
    }

    // A refused password gets no value even for its own account.
    ASSERT_TRUE(s_server->ControlOk("refuse-password hunter2"));
    auto refused = RePassValue(s_server->HttpPort(), "hunter2");
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->empty());
    // The service is shared, so bob's password has to work again for the tests that follow.
    ASSERT_TRUE(s_server->ControlOk("accept-password hunter2"));

    // Control-made refusals: with a reason, with an unusable token, or no answer at all.
    QuoteClient c;
    ASSERT_TRUE(c.Connect(s_server->QuotePort()));
    // Control commands are written in UTF-8, while the text reaches the quote client in GBK, hence
    // the conversion in the comparison.
    ASSERT_TRUE(s_server->ControlOk("refuse-login ~REFUSED0001~ 账号已停用"));
    ResultText r = LoginAnswer(c, "~REFUSED0001~", "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, Utf8ToGbk("账号已停用"));
    // The login succeeds by its result but brings a token of 31 characters, one short of the
    // normal 32. The same link is used for all three cases.
    ASSERT_TRUE(s_server->ControlOk("bad-token ~BADTOKEN0001~ on"));
    r = LoginAnswer(c, "~BADTOKEN0001~", "");
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.text.size(), 31u);
    ASSERT_TRUE(s_server->ControlOk("logins off"));
    // Sent without LoginAnswer, which would wait its full 5 s for an answer that must not come;
    // 500 ms are enough here.
    c.Send(BuildLoginPacket("~SILENCE0001~", "", 0));
    EXPECT_FALSE(c.NextOf(DT_LOGIN, {}, 500).has_value());
    ASSERT_TRUE(s_server->ControlOk("logins on"));
}

TEST_F(DemoServerTest, HeartbeatsAreEchoedUntilSwitchedOff)
{
    QuoteClient c;
    ASSERT_TRUE(c.Connect(s_server->QuotePort()));
    // Before the login too: the client counts any echo as a sign of life.
    c.Send(BuildHeartbeat());
    auto echo = c.NextOf(DT_HEARTBEAT);
    ASSERT_TRUE(echo.has_value());
    // The echo is a bare header: the datatype takes bytes 8 to 11, the last four of the 12.
    EXPECT_EQ(echo->size(), 12u);

    ASSERT_TRUE(s_server->ControlOk("heartbeat off"));
    c.Send(BuildHeartbeat());
    EXPECT_FALSE(c.NextOf(DT_HEARTBEAT, {}, 500).has_value());
    ASSERT_TRUE(s_server->ControlOk("heartbeat on"));
    c.Send(BuildHeartbeat());
    EXPECT_TRUE(c.NextOf(DT_HEARTBEAT).has_value());
}

// ---------------------------------------------------------------- nodes

TEST_F(DemoServerTest, CodeTablesCoverEveryClassOfBothMarkets)
{
    QuoteClient c;
    ASSERT_TRUE(c.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogInGuest(c, "~0011223344AA~").empty());

    std::set<uint32_t> classes;
    size_t total = 0;
    bool starSt = false, fullWidthA = false;
    for (const char* m : {"SH", "SZ"}) {
        c.Send(BuildNodeRequest(DT_NODE, CodNode(m)));
        auto body = c.NodeBody(CodNode(m));
        ASSERT_TRUE(body.has_value()) << m;
        ASSERT_EQ(body->size() % 34, 0u);
        std::set<std::string> codes;
        for (const auto& r : DecodeCodeTable(*body)) {
            EXPECT_EQ(r.code.size(), 6u);
            EXPECT_EQ(r.type, ClassifyStock(m, r.code)) << m << " " << r.code;
            EXPECT_FALSE(r.nameGbk.empty()) << r.code;
            // insert reports false in its second part when the code was already in the set, so
            // each repeated code is named.
            EXPECT_TRUE(codes.insert(r.code).second) << "duplicate " << r.code;
            // Names are GBK: they survive a round trip through UTF-8.
            EXPECT_EQ(Utf8ToGbk(GbkToUtf8(r.nameGbk)), r.nameGbk) << r.code;
            starSt |= r.nameGbk.rfind("*ST", 0) == 0;
            // The two bytes are the GBK form of the full-width letter A, as it occurs in the names
            // of some shares. The flags are gathered over both markets, so one such name anywhere
            // is enough.
            fullWidthA |= r.nameGbk.find("\xA3\xC1") != std::string::npos;
            classes.insert(r.type);
        }
        // Each market must list its main index: 000001 in SH, 399001 in SZ.
        EXPECT_TRUE(codes.count(std::string(m) == "SH" ? "000001" : "399001"));
        total += codes.size();
    }
    EXPECT_GE(total, 5000u);
    EXPECT_TRUE(starSt);
    EXPECT_TRUE(fullWidthA);
    const std::set<uint32_t> all = {TYPE_A_SHARE, TYPE_B_SHARE, TYPE_INDEX, TYPE_BOND, TYPE_REPO, TYPE_SH_3,
                                    TYPE_FUND,    TYPE_WARRANT, TYPE_SH_7,  TYPE_OTHER};
    // Comparing whole sets fails both when a class has no security and when a type outside the
    // list appears.
    EXPECT_EQ(classes, all);
}

namespace {

// Takes a full report, brings it forward with every incremental report after it, stops the
// market and compares with a fresh full report. `newDays` counts incremental records that
// carried a new previous close (a new trading day).
void CheckReportsAgree(DemoServer& server, int pushesWanted, bool expectTrading, int& newDays)
{
    QuoteClient c;
    ASSERT_TRUE(c.Connect(server.QuotePort()));
    ASSERT_FALSE(LogInGuest(c, "~0011223344BB~").empty());
    // Makes sure ticks are running, whatever an earlier test did to the shared service.
    ASSERT_TRUE(server.ControlOk("market start"));

    // Snapshot, then every incremental report after it.
    std::map<std::string, std::map<std::string, QuoteReportRecord>> quotes;
    for (const char* m : {"SH", "SZ"}) {
        // The full report is asked for before the incremental one is subscribed, because updates
        // need records to apply to. The loop below fails if an incremental report arrives first.
        c.Send(BuildNodeRequest(DT_NODE, FullNode(m)));
        c.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, SrptNode(m)));
    }
    std::map<std::string, int> pushes;
    bool snapshots[2] = {false, false};
    QDeadlineTimer deadline(15000);
    // Runs until both markets have sent enough, or 15 s have passed. Reading a missing key from
    // the map creates it with 0, so the counters need no set-up.
    while ((pushes["SH"] < pushesWanted || pushes["SZ"] < pushesWanted) && !deadline.hasExpired()) {
        auto p = c.Next(2000);
        ASSERT_TRUE(p.has_value()) << "no push within 2 s";
        NodeData n;
        ReadNodeData(*p, n);
        ASSERT_TRUE(n.lengthValid);
        for (int i = 0; i < 2; ++i) {
            const char* m = i == 0 ? "SH" : "SZ";
            if (n.path == FullNode(m)) {
                ASSERT_EQ(n.body.size() % 71, 0u);
                for (const auto& q : DecodeFullReport(std::string(n.body))) {
                    // The market in the record must match the node it came from, which would
                    // uncover reports sent under the wrong path.
                    EXPECT_EQ(q.Market(), m);
                    EXPECT_NE(q.leading, 0u) << q.Code();
                    quotes[m][std::string(q.Code())] = q;
                }
                snapshots[i] = true;
            } else if (n.path == SrptNode(m)) {
                ASSERT_TRUE(snapshots[i]) << "incremental report before the full report";
                std::string problem;
                // Applies the report to the records of its own market. The updates must be applied
                // in the order of arrival and without a gap, because each one tells only what
                // changed.
                ASSERT_TRUE(ApplyIncremental(n.path, std::string(n.body), quotes[m], problem, &newDays)) << problem;
                ++pushes[m];
            }
        }
    }
    // The loop may also have ended by its deadline, so the counts are checked again here.
    ASSERT_GE(pushes["SH"], pushesWanted);
    ASSERT_GE(pushes["SZ"], pushesWanted);

    // With the market stopped, a fresh full report equals the snapshot brought forward.
    ASSERT_TRUE(server.ControlOk("market stop"));
    for (const char* m : {"SH", "SZ"}) {
        // Asked for after the stop, so no tick can change the prices between the last incremental
        // report and this full one.
        c.Send(BuildNodeRequest(DT_NODE, FullNode(m)));
        std::optional<std::string> body;
        // Pushes sent before the stop still arrive first; they apply too.
        while (true) {
            auto p = c.Next(3000);
            ASSERT_TRUE(p.has_value());
            NodeData n;
            ReadNodeData(*p, n);
            if (n.path == FullNode(m)) {
                body = std::string(n.body);
                break;
            }
            // Both markets are looked at, because pushes of SZ may still arrive during the wait
            // for the full report of SH. Skipping them would leave the SZ records behind in the
            // next round.
            for (const char* mm : {"SH", "SZ"}) {
                std::string problem;
                if (n.path == SrptNode(mm)) {
                    ASSERT_TRUE(ApplyIncremental(n.path, std::string(n.body), quotes[mm], problem, &newDays)) << problem;
                }
            }
        }
        auto fresh = DecodeFullReport(*body);
        // Equal sizes, together with the comparisons below, show that both sides hold the same
        // codes. A code missing from quotes would be created with default values there and fail.
        ASSERT_EQ(fresh.size(), quotes[m].size());
        size_t traded = 0;
        for (const auto& q : fresh) {
            std::string code(q.Code());
            const QuoteReportRecord& mine = quotes[m][code];
            // Prices are compared exactly and not within a tolerance: both sides hold values
            // decoded from the same service, so any difference means a lost or misapplied update.
            EXPECT_EQ(mine.last, q.last) << code;
            EXPECT_EQ(mine.prevClose, q.prevClose) << code;
            EXPECT_EQ(mine.open, q.open) << code;
            EXPECT_EQ(mine.high, q.high) << code;
            EXPECT_EQ(mine.low, q.low) << code;
            EXPECT_EQ(mine.volume, q.volume) << code;
            EXPECT_EQ(mine.amount, q.amount) << code;
            EXPECT_EQ(mine.bid, q.bid) << code;
            EXPECT_EQ(mine.ask, q.ask) << code;
            // Prices stay inside the daily limit (20% is the widest).
            if (q.last > 0) {
                ++traded;
                // The extra 0.011 leaves room for rounding to the cent and for float error. With a
                // previous close of 10.00 the last price may lie between 7.989 and 12.011.
                EXPECT_LE(q.last, q.prevClose * 1.2f + 0.011f) << code;
                EXPECT_GE(q.last, q.prevClose * 0.8f - 0.011f) << code;
                EXPECT_LE(q.low, q.last);
                EXPECT_GE(q.high, q.last);
            }
        }
        // Not asked for with very short days, where the stop may fall just after a new day began
        // and few securities have a last price yet.
        if (expectTrading) {
            EXPECT_GT(traded, fresh.size() / 2) << m;
        }
    }
    // Leaves the market running for the tests that share the service.
    ASSERT_TRUE(server.ControlOk("market start"));
}

} // namespace

TEST_F(DemoServerTest, FullReportsAndIncrementalReportsAgree)
{
    int newDays = 0;
    CheckReportsAgree(*s_server, 5, true, newDays);
}

TEST(DemoServerOptions, ShortDaysStartOverAndStillAgree)
{
    // A service of its own, since the length of a day is set at the start. Waiting for 12 pushes
    // of each market with days of 4 ticks takes the comparison across day changes, where open,
    // high, low and volume start again.
    DemoServer server({"--day-ticks", "4"});
    ASSERT_TRUE(server.Start()) << server.Error();
    int newDays = 0;
    CheckReportsAgree(server, 12, false, newDays);
    // At each new day the previous close of every security that traded moves.
    EXPECT_GT(newDays, 3000);
    auto status = server.Control("status");
    // Shows that the field is there at all; without this, the next check would also pass on a
    // status line that has no day in it.
    EXPECT_NE(status.back().find(" day="), std::string::npos);
    EXPECT_EQ(status.back().find(" day=0 "), std::string::npos) << status.back();
}

TEST_F(DemoServerTest, IndexReportsAreSubscribedAndPushed)
{
    QuoteClient c;
    ASSERT_TRUE(c.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogInGuest(c, "~0011223344CC~").empty());
    ASSERT_TRUE(s_server->ControlOk("market start"));
    const std::string sh = "Root\\SH\\HQ\\000001.RPT";
    const std::string sz = "Root\\SZ\\HQ\\399001.RPT";
    // The two kinds of request are mixed on purpose of the check below: the SH index is asked for
    // once, the SZ index is subscribed. Both must first answer with a full record.
    c.Send(BuildNodeRequest(DT_NODE, sh));
    c.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, sz));
    for (const auto& [path, code] : {std::pair{sh, "000001"}, std::pair{sz, "399001"}}) {
        auto body = c.NodeBody(path);
        ASSERT_TRUE(body.has_value());
        auto q = DecodeFullReport(*body);
        // The report of a single security has the form of a full report with one record, so the
        // same decoder serves for both.
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].Code(), code);
        EXPECT_NE(q[0].leading, 0u);
        EXPECT_GT(q[0].prevClose, 100.0f);
    }
    // The subscribed one keeps coming; the one asked once does not.
    int szPushes = 0;
    QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        auto p = c.Next(static_cast<int>(deadline.remainingTime()));
        if (!p)
            break;
        NodeData n;
        ReadNodeData(*p, n);
        // The first SH answer was consumed by the loop above, so a further one would be a push
        // nobody subscribed to.
        EXPECT_NE(n.path, sh);
        // The comparison counts as 1 or 0, which adds up the pushes of the subscribed index.
        szPushes += n.path == sz;
    }
    EXPECT_GE(szPushes, 3);

    // Any security's own report can be asked for; unknown paths answer 101 with the path.
    c.Send(BuildNodeRequest(DT_NODE, "Root\\SZ\\HQ\\399006.RPT"));
    auto one = c.NodeBody("Root\\SZ\\HQ\\399006.RPT");
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(DecodeFullReport(*one).at(0).Code(), "399006");
    // The cases are an unknown code, an unknown market, a known path in the wrong case and an
    // empty path. The pushes of the SZ index go on meanwhile and are skipped by NextOf.
    for (const std::string path : {"Root\\SH\\HQ\\999999.RPT", "Root\\XX\\HQ\\all.RPT", "root\\sh\\hq\\all.rpt", ""}) {
        c.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, path));
        auto invalid = c.NextOf(DT_NODE_INVALID);
        ASSERT_TRUE(invalid.has_value()) << path;
        EXPECT_EQ(ReadNodeInvalidPath(*invalid), path);
    }
}

TEST_F(DemoServerTest, PopMsgDocumentsArePushedToSubscribersOnly)
{
    QuoteClient alice;
    ASSERT_TRUE(alice.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogIn(*s_server, alice, "alice", "秘密pw").empty());
    const std::string mine = "Root\\PopMsg\\alice\\System.msg";
    const std::string theirs = "Root\\PopMsg\\bob\\System.msg";
    alice.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, "Root\\PopMsg\\Quorvex.msg"));
    alice.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, mine));
    // Subscribed last, because its refusal is read last: the NodeBody calls below would drop an
    // invalid-node answer that came before the documents they wait for.
    alice.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, theirs));
    for (const auto& path : {std::string("Root\\PopMsg\\Quorvex.msg"), mine}) {
        auto doc = alice.NodeBody(path);
        ASSERT_TRUE(doc.has_value()) << path;
        XmlCursor xml;
        ASSERT_TRUE(xml.SetDoc(*doc));
        ASSERT_TRUE(xml.FindElem());
        EXPECT_TRUE(EqualsNoCase(xml.GetTagName(), "PopMsg"));
    }
    // Another user's documents are not served.
    auto invalid = alice.NextOf(DT_NODE_INVALID);
    ASSERT_TRUE(invalid.has_value());
    EXPECT_EQ(ReadNodeInvalidPath(*invalid), theirs);

    // The fields are separated by '|': title, content, link and closing time. The content holds
    // '<', '>' and '&' so that the checks below show it comes through the XML unchanged, and 5000
    // must return as the AutoClose timer.
    auto answer = s_server->Control("popup system:alice 跟踪提醒|浦江电子@#$放量上涨 <注意> & 风险|@receipt|5000");
    // Control returns the lines of the answer, and the last one holds the status. Listings
    // therefore have one line more than they have entries.
    ASSERT_EQ(answer.back().rfind("OK", 0), 0u) << answer.back();
    auto doc = alice.NodeBody(mine);
    ASSERT_TRUE(doc.has_value());
    XmlCursor xml;
    ASSERT_TRUE(xml.SetDoc(*doc));
    ASSERT_TRUE(xml.FindElem("PopMsg"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("Item"));
    ASSERT_TRUE(xml.IntoElem());
    ASSERT_TRUE(xml.FindElem("Title"));
    EXPECT_EQ(xml.GetData(), Utf8ToGbk("跟踪提醒"));
    ASSERT_TRUE(xml.FindElem("Content"));
    EXPECT_EQ(xml.GetData(), Utf8ToGbk("浦江电子@#$放量上涨 <注意> & 风险"));
    ASSERT_TRUE(xml.FindElem("ForMore"));
    std::string url = xml.GetAttrib("Url");
    ASSERT_TRUE(xml.FindElem("AutoClose"));
    EXPECT_EQ(xml.GetData(), "1");
    EXPECT_EQ(xml.GetAttrib("Timer"), "5000");

    // The link carries the four date keys; what the client reports is the date3 value and
    // the last 23 characters, and the receipt is recorded as sent.
    for (const char* key : {"date=", "date2=", "date3=", "date4="})
        EXPECT_NE(url.find(key), std::string::npos) << key;
    // The 6 skips "date3=", and the value is 23 characters long, the length of a time such as
    // 2026-12-17T09:30:00.001.
    std::string first = url.substr(url.find("date3=") + 6, 23);
    std::string second = url.substr(url.size() - 23);
    // The two values must differ here, or the recorded receipt could not show that both were kept
    // and in which order.
    EXPECT_NE(first, second);
    auto page = HttpGet(s_server->HttpPort(), "/" + url);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("放量上涨"), std::string::npos);

    // Removes what earlier tests left, so the sizes below are exact: one entry and the status line
    // make 2.
    ASSERT_TRUE(s_server->ControlOk("clear-records"));
    alice.Send(BuildPopMsgClosed(first, second));
    alice.Send(BuildInstallTag("alice", "QVDEMO01"));
    alice.Send(BuildHeartbeat());
    ASSERT_TRUE(alice.NextOf(DT_HEARTBEAT).has_value()); // both reports were handled before it
    auto receipts = s_server->Control("receipts");
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(receipts[0], "alice\t" + first + "\t" + second);
    auto tags = s_server->Control("tags");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], "alice\talice\tQVDEMO01");
}

TEST_F(DemoServerTest, AReadMessageLeavesTheDocumentsOfItsReaderOnly)
{
    QuoteClient alice, bob;
    ASSERT_TRUE(alice.Connect(s_server->QuotePort()));
    ASSERT_TRUE(bob.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogIn(*s_server, alice, "alice", "秘密pw").empty());
    ASSERT_FALSE(LogIn(*s_server, bob, "bob", "hunter2").empty());
    const std::string shared = "Root\\PopMsg\\Action.msg";
    const std::string own = "Root\\PopMsg\\alice\\TrackMsg.msg";
    // Joins the titles in document order. A missing or unreadable document gives "?", while a
    // readable one without messages gives an empty string, so the two cannot be mistaken for each
    // other.
    auto titles = [](const std::optional<std::string>& doc) {
        std::vector<PopMsgItem> items;
        std::string t = doc && ParsePopMsgDocument(*doc, items) ? "" : "?";
        for (const PopMsgItem& i : items)
            t += GbkToUtf8(i.Title) + ";";
        return t;
    };
    // Builds a link in which all four dates are the same and end in the given character: '1' gives
    // 2026-12-17T09:30:00.001. The '&' is written as an entity because the link goes into an XML
    // attribute.
    auto link = [](char m) {
        const std::string d = "2026-12-17T09:30:00.00";
        return "Msg.aspx?id=" + std::string(1, m) + "&amp;date=" + d + m + "&amp;date2=" + d + m +
               "&amp;date3=" + d + m + "&amp;date4=" + d + m;
    };
    // A comment, blanks and a message without a link stay as they were written.
    const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?><PopMsg><!-- 今日 -->"
                            "<Item><Title>甲</Title><Content>一</Content><ForMore Url=\"" + link('1') + "\">看</ForMore></Item>"
                            "<Item><Title>乙</Title><Content> 二 </Content><ForMore Url=\"" + link('2') + "\">看</ForMore></Item>"
                            "<Item><Title>丙</Title><Content>三</Content></Item></PopMsg>";
    ASSERT_TRUE(s_server->ControlOk("popmsg action " + doc));
    const std::string d1 = "2026-12-17T09:30:00.001";
    // Reports a message as read and waits until the service has dealt with it. Other packets that
    // arrive before the echo are dropped, so documents must be asked for after this call.
    auto read = [](QuoteClient& c, const std::string& first, const std::string& second) {
        c.Send(BuildPopMsgClosed(first, second));
        c.Send(BuildHeartbeat());
        ASSERT_TRUE(c.NextOf(DT_HEARTBEAT).has_value()); // the receipt was handled before it
    };

    // alice reads 甲: the document she asks for again lacks it, bob's does not.
    ASSERT_TRUE(s_server->ControlOk("clear-records"));
    // Both values are d1, because all the dates in this document's links are equal. For the popup
    // further down they are cut out of the link separately.
    read(alice, d1, d1);
    alice.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, shared));
    bob.Send(BuildNodeRequest(DT_SUBSCRIBE_NODE, shared));
    // Kept in a variable, since the checks below look at its bytes: the comment, the blanks around
    // the text and the XML declaration must still be there after the removal.
    const auto aliceDoc = alice.NodeBody(shared);
    EXPECT_EQ(titles(aliceDoc), "乙;丙;");
    EXPECT_EQ(titles(bob.NodeBody(shared)), "甲;乙;丙;");
    ASSERT_TRUE(aliceDoc);
    EXPECT_NE(aliceDoc->find(Utf8ToGbk("<!-- 今日 -->")), std::string::npos);
    EXPECT_NE(aliceDoc->find(Utf8ToGbk("<Content> 二 </Content>")), std::string::npos) << GbkToUtf8(*aliceDoc);
    EXPECT_EQ(aliceDoc->rfind("<?xml version=\"1.0\" encoding=\"gb2312\"?>", 0), 0u);

    // The same document published again is pushed to each subscriber as that user sees it.
    ASSERT_TRUE(s_server->ControlOk("popmsg action " + doc));
    EXPECT_EQ(titles(alice.NodeBody(shared)), "乙;丙;");
    EXPECT_EQ(titles(bob.NodeBody(shared)), "甲;乙;丙;");

    // A user's own document: the one message it held goes once it is read.
    auto answer = s_server->Control("popup track:alice 到价提醒|浦发银行@#$9.87|@receipt|");
    ASSERT_EQ(answer.back().rfind("OK", 0), 0u) << answer.back();
    // The status line ends with the link, and the 4 skips "url=". The two dates are then taken
    // from it in the way the client does it.
    const std::string url = answer.back().substr(answer.back().find("url=") + 4);
    read(alice, url.substr(url.find("date3=") + 6, 23), url.substr(url.size() - 23));
    alice.Send(BuildNodeRequest(DT_NODE, own));
    EXPECT_EQ(titles(alice.NodeBody(own)), "");

    // Receipts of messages nobody published change nothing; the service lists every receipt.
    read(alice, "no-such-message", "none");
    alice.Send(BuildNodeRequest(DT_NODE, shared));
    EXPECT_EQ(titles(alice.NodeBody(shared)), "乙;丙;");
    // Three receipts were sent since the records were cleared, the unknown one included, and the
    // status line makes 4.
    EXPECT_EQ(s_server->Control("receipts").size(), 4u);
}

TEST_F(DemoServerTest, KickAndGuestSignOff)
{
    QuoteClient guest;
    ASSERT_TRUE(guest.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogInGuest(guest, "~0011223344DD~").empty());

    guest.Send(BuildGuestSignOff("~0011223344DD~"));
    auto answer = guest.NextOf(DT_GUEST_SIGNOFF);
    ASSERT_TRUE(answer.has_value());
    ResultText r;
    ASSERT_TRUE(ReadSignOffAnswer(*answer, r));
    // A guest name that belongs to no account signs off with result 0. Once the control command
    // ties it to an account, the result changes and the text names that account.
    EXPECT_EQ(r.result, 0);

    ASSERT_TRUE(s_server->ControlOk("guest-account ~0011223344DD~ 张三"));
    guest.Send(BuildGuestSignOff("~0011223344DD~"));
    answer = guest.NextOf(DT_GUEST_SIGNOFF);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(ReadSignOffAnswer(*answer, r));
    EXPECT_NE(r.result, 0);
    EXPECT_EQ(r.text, Utf8ToGbk("张三"));

    auto kicked = s_server->Control("kick ~0011223344DD~ 系统维护，请稍后登录");
    // The number after OK is the count of links that were cut; a name that nobody uses gives 0
    // further down.
    EXPECT_EQ(kicked.back(), "OK 1");
    // Must be read before ClosedByServer, which throws away whatever it receives.
    auto cut = guest.NextOf(DT_KICKED);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(ReadKickReason(*cut), Utf8ToGbk("系统维护，请稍后登录"));
    EXPECT_TRUE(guest.ClosedByServer());
    EXPECT_EQ(s_server->Control("kick nobody x").back(), "OK 0");
}

TEST_F(DemoServerTest, DropAllClosesEveryLink)
{
    QuoteClient a, b;
    ASSERT_TRUE(a.Connect(s_server->QuotePort()));
    ASSERT_TRUE(b.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogInGuest(a, "~0011223344EE~").empty());
    ASSERT_TRUE(s_server->ControlOk("drop-all"));
    EXPECT_TRUE(a.ClosedByServer());
    // The second link did not log in, which shows that the command reaches links without a user
    // too. A new connection must then still be accepted.
    EXPECT_TRUE(b.ClosedByServer());
    QuoteClient again;
    ASSERT_TRUE(again.Connect(s_server->QuotePort()));
    EXPECT_FALSE(LogInGuest(again, "~0011223344EE~").empty());
}

TEST_F(DemoServerTest, BadBytesCostOnlyTheirOwnLink)
{
    QuoteClient good;
    ASSERT_TRUE(good.Connect(s_server->QuotePort()));
    ASSERT_FALSE(LogInGuest(good, "~0011223344FF~").empty());

    std::string bigPrefix = "\xFF\xFF\xFF\x7F";
    std::string hugeInflate(4, '\0');
    // A block that claims to unpack into 1 GB.
    std::string block = std::string("\x05\x00\x00\x00\x00\x00\x00\x40", 8) + "abcde" + std::string(1, '\0');
    // The prefix 0x0E is 14, the size of the block: 8 bytes of sizes, 5 of data and 1 at the end.
    // The frame itself is thus well formed, and just the claimed size is absurd. The lengths are
    // given explicitly because the literals contain NUL bytes.
    std::string claim = std::string("\x0E\x00\x00\x00", 4) + block;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"absurd length prefix", bigPrefix + "xxxx"},
        {"inflation bomb", claim},
        {"long garbage", std::string(200000, 'A')},
    };
    // Each case uses a new link, as the service is expected to close it.
    for (const auto& [what, bytes] : cases) {
        QuoteClient bad;
        ASSERT_TRUE(bad.Connect(s_server->QuotePort()));
        bad.SendRaw(bytes);
        EXPECT_TRUE(bad.ClosedByServer()) << what;
    }
    // A broken block only loses itself: the link goes on.
    QuoteClient odd;
    ASSERT_TRUE(odd.Connect(s_server->QuotePort()));
    // The prefix 0x0B is 11: 8 bytes of sizes, the two letters and the last byte. With the right
    // length the service can find the next frame, so the heartbeat behind it must be answered.
    std::string broken = std::string("\x0B\x00\x00\x00", 4) + std::string("\x02\x00\x00\x00\x0C\x00\x00\x00", 8) + "zz" +
                         std::string(1, '\0');
    odd.SendRaw(broken.substr(0, 4 + 11));
    odd.Send(BuildHeartbeat());
    EXPECT_TRUE(odd.NextOf(DT_HEARTBEAT).has_value());

    // Well-framed packets of random content and datatype are each handled or ignored.
    QuoteClient noisy;
    ASSERT_TRUE(noisy.Connect(s_server->QuotePort()));
    // A fixed seed makes the same packets in each run, so a failure can be repeated.
    std::mt19937 rng(42);
    const int32_t types[] = {DT_LOGIN, DT_GUEST_SIGNOFF, DT_POPMSG_CLOSED, DT_INSTALL_TAG, DT_NODE, DT_SUBSCRIBE_NODE, 77};
    for (int i = 0; i < 300; ++i) {
        // At least 12 bytes, so the datatype at bytes 8 to 11 fits even into the shortest packet;
        // the longest has 211.
        std::string packet(12 + rng() % 200, '\0');
        for (auto& b : packet)
            b = static_cast<char>(rng());
        uint32_t type = static_cast<uint32_t>(types[rng() % std::size(types)]);
        // Written over the random bytes, because a random datatype would hardly ever hit one that
        // the service handles.
        std::memcpy(packet.data() + 8, &type, 4);
        noisy.Send(packet);
    }
    noisy.Send(BuildHeartbeat());
    // Answers to the random packets may come first and are skipped. The echo shows that the link
    // and the service outlived all 300.
    EXPECT_TRUE(noisy.NextOf(DT_HEARTBEAT).has_value());

    // The link opened before all of this must not have noticed anything.
    good.Send(BuildHeartbeat());
    EXPECT_TRUE(good.NextOf(DT_HEARTBEAT).has_value());
}

// ---------------------------------------------------------------- web application

TEST_F(DemoServerTest, PagesTheClientOpens)
{
    // An empty text in contains is found in any body, so the 404 rows check the status alone.
    struct Page {
        std::string target;
        int status;
        std::string contains;
    };
    const std::vector<Page> pages = {
        {"/Nuvaro/Index/Index.aspx?x=1700000000", 200, "<iframe"},
        {"/Nuvaro/Index/Index.aspx?openUrl=Nuvaro/Track3/NewIndex.aspx", 200, "src=\"/Nuvaro/Track3/NewIndex.aspx\""},
        {"/Nuvaro/Track3/Default.aspx", 200, "type=\"text\""},
        {"/Nuvaro/Track3/NewIndex.aspx", 200, "<iframe"},
        {"/Nuvaro/Track3/Paper_search.aspx?kw=%3Cb%3E", 200, "My97DatePicker.htm"},
        {"/Nuvaro/Track3/SessionOut.aspx?user=alice", 200, "alice"},
        {"/Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=000001&ztype=1", 200, "000001"},
        {"/web/stock/stock_data.aspx?Market=0&SECCODE=000001", 200, "上证指数"},
        {"/web/stock/stock_data.aspx?Market=1&SECCODE=399001", 200, "深证成指"},
        {"/web/stock/stock_data.aspx?Market=7&SECCODE=000001", 404, ""},
        {"/Nuvaro/Message/Message.aspx", 200, "消息中心"},
        {"/Nuvaro/Message/MessageView.aspx?id=999999", 404, ""},
        {"/Nuvaroweb/Help.html", 200, "帮助"},
        {"/Nuvaro/about/index.html", 200, "关于"},
        {"/register/login.aspx", 200, "注册"},
        {"/register/Products_findpass.aspx", 200, "找回密码"},
        {"/no/such/page.aspx", 404, ""},
    };
    for (const auto& p : pages) {
        HttpAnswer a = HttpGet(s_server->HttpPort(), p.target);
        EXPECT_EQ(a.status, p.status) << p.target;
        EXPECT_NE(a.body.find(p.contains), std::string::npos) << p.target;
    }
    // What a page echoes is escaped; an open-url that leaves the service is not embedded.
    EXPECT_EQ(HttpGet(s_server->HttpPort(), "/Nuvaro/Track3/Paper_search.aspx?kw=%3Cb%3E").body.find("<b>"),
              std::string::npos);
    // The page itself may still come, so the checks look for the foreign target in its text and
    // not at the status.
    HttpAnswer away = HttpGet(s_server->HttpPort(), "/Nuvaro/Index/Index.aspx?openUrl=javascript:alert(1)");
    EXPECT_EQ(away.body.find("javascript:"), std::string::npos);
    away = HttpGet(s_server->HttpPort(), "/Nuvaro/Index/Index.aspx?openUrl=http://elsewhere.example/");
    EXPECT_EQ(away.body.find("elsewhere"), std::string::npos);

    HttpAnswer picture = HttpGet(s_server->HttpPort(), "/Nuvaro/pic/LoginBGV3.bmp");
    EXPECT_EQ(picture.status, 200);
    // A Windows bitmap begins with these two letters.
    EXPECT_EQ(picture.body.substr(0, 2), "BM");
}

TEST_F(DemoServerTest, HttpServerRejectsBadRequestsAndKeepsGoodOnes)
{
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Most requests do not ask for the connection to be closed. HttpExchange returns early for
    // them if the service closes the link after its refusal; otherwise it waits for its time-out
    // and the answer is still parsed.
    const std::vector<Case> cases = {
        {"not http", "HELLO\r\n\r\n", 400},
        {"bad version", "GET / HTTP/2.0\r\n\r\n", 505},
        {"header without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"bad length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"huge body", "POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"huge head", "GET / HTTP/1.1\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", 431},
        {"unknown method", "DELETE / HTTP/1.1\r\nConnection: close\r\n\r\n", 405},
    };
    for (const auto& k : cases) {
        std::string raw = HttpExchange(s_server->HttpPort(), k.request);
        auto a = ParseAnswer(raw);
        ASSERT_TRUE(a.has_value()) << k.what;
        EXPECT_EQ(a->status, k.status) << k.what;
    }
    // Two requests on one connection are answered in order.
    std::string raw = HttpExchange(s_server->HttpPort(),
                                   "GET /Nuvaroweb/Help.html HTTP/1.1\r\nHost: x\r\n\r\n"
                                   "HEAD /Nuvaro/about/index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Takes the first answer off raw, so the searches below see just the answer to the HEAD
    // request.
    auto first = ParseAnswer(raw);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->body.find("帮助"), std::string::npos);
    ASSERT_NE(raw.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(raw.find("Content-Length:"), std::string::npos);
    EXPECT_EQ(raw.find("关于"), std::string::npos); // HEAD has no body
}

TEST(DemoServerUpdates, UpdateListFilesAndRanges)
{
    TempDir updates;
    std::string payload;
    // Gives 100000 bytes in which neighbouring positions differ, so a range that starts at a
    // slightly wrong place is noticed. The largest product, 99999 * 7919, still fits into an int.
    for (int i = 0; i < 100000; ++i)
        payload += static_cast<char>((i * 7919) & 0xFF);
    WriteFile(updates.File("quorvex"), payload);
    WriteFile(updates.File("bad&name"), "x");
    std::string md5 = QCryptographicHash::hash(QByteArray(payload.data(), static_cast<qsizetype>(payload.size())),
                                               QCryptographicHash::Md5)
                          .toHex()
                          .toStdString();

    // The same checks run against two services, one that serves ranges and one started with
    // --no-range.
    for (bool ranges : {true, false}) {
        std::vector<std::string> args = {"--update-dir", updates.path(), "--update-version", "4.0.0.1"};
        if (!ranges)
            args.push_back("--no-range");
        DemoServer server(args);
        ASSERT_TRUE(server.Start()) << server.Error();

        HttpAnswer list = HttpGet(server.HttpPort(), "/update/UpdateList.xml");
        ASSERT_EQ(list.status, 200);
        XmlCursor xml;
        ASSERT_TRUE(xml.SetDoc(list.body));
        ASSERT_TRUE(xml.FindElem("UpdateItems"));
        EXPECT_EQ(xml.GetAttrib("Version"), "4.0.0.1");
        EXPECT_EQ(xml.GetAttrib("Check"), "quorvex");
        ASSERT_TRUE(xml.IntoElem());
        ASSERT_TRUE(xml.FindElem("UpdateItem"));
        EXPECT_EQ(xml.GetAttrib("Name"), "quorvex");
        EXPECT_EQ(xml.GetAttrib("MD"), md5);
        std::string url = xml.GetAttrib("URL");
        ASSERT_EQ(url, server.Domain() + "update/files/quorvex");
        EXPECT_FALSE(xml.FindElem("UpdateItem")); // the file with '&' is not published

        // The domain ends in a slash, and stepping back by one keeps it as the start of the
        // target: with a domain of 22 characters the cut is made at 21 and leaves
        // /update/files/quorvex.
        std::string target = url.substr(server.Domain().size() - 1);
        HttpAnswer whole = HttpGet(server.HttpPort(), target);
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, payload);

        // Three forms of range on 100000 bytes: from 1000 to the end, the last 10, and a start
        // behind the end, which must give 416.
        HttpAnswer resumed = HttpGet(server.HttpPort(), target, "Range: bytes=1000-\r\n");
        HttpAnswer tail = HttpGet(server.HttpPort(), target, "Range: bytes=-10\r\n");
        HttpAnswer beyond = HttpGet(server.HttpPort(), target, "Range: bytes=200000-\r\n");
        if (ranges) {
            EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
            EXPECT_EQ(resumed.status, 206);
            EXPECT_EQ(resumed.body, payload.substr(1000));
            // The last position is inclusive, so 1000-99999 stands for 99000 bytes.
            EXPECT_EQ(resumed.headers["content-range"], "bytes 1000-99999/100000");
            EXPECT_EQ(tail.status, 206);
            EXPECT_EQ(tail.body, payload.substr(payload.size() - 10));
            EXPECT_EQ(beyond.status, 416);
        } else {
            EXPECT_EQ(whole.headers.count("accept-ranges"), 0u);
            // Without range support the header is ignored and the whole file comes with status
            // 200, even for a start behind its end. A client must look at the status before it
            // appends to a partial download.
            EXPECT_EQ(resumed.status, 200);
            EXPECT_EQ(resumed.body, payload);
            EXPECT_EQ(beyond.status, 200);
        }
    }
}

// A client fetches the list and its signature in two requests: a second turning between them
// must not make them two different documents.
TEST(DemoServerUpdates, TheListIsTheSameDocumentAcrossRequests)
{
    DemoServer server({"--update-version", "4.0.0.1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    const HttpAnswer first = HttpGet(server.HttpPort(), "/update/UpdateList.xml");
    const HttpAnswer firstSig = HttpGet(server.HttpPort(), "/update/UpdateList.xml.sig");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(firstSig.status, 200);
    // Longer than one second, so the clock shows another second whatever the moment of the first
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(HttpGet(server.HttpPort(), "/update/UpdateList.xml").body, first.body);
    EXPECT_EQ(HttpGet(server.HttpPort(), "/update/UpdateList.xml.sig").body, firstSig.body);
}

// ---------------------------------------------------------------- options

TEST(DemoServerOptions, SingleSessionCutsOffTheOlderLogin)
{
    DemoServer server({"--single-session", "--user", "carol", "--password", "pw1"});
    ASSERT_TRUE(server.Start()) << server.Error();
    QuoteClient first, second;
    ASSERT_TRUE(first.Connect(server.QuotePort()));
    ASSERT_TRUE(second.Connect(server.QuotePort()));
    ASSERT_FALSE(LogIn(server, first, "carol", "pw1").empty());
    // Both logins succeed; it is the second one that makes the service cut the first link.
    ASSERT_FALSE(LogIn(server, second, "carol", "pw1").empty());
    auto cut = first.NextOf(DT_KICKED);
    ASSERT_TRUE(cut.has_value());
    EXPECT_FALSE(ReadKickReason(*cut).empty());
    EXPECT_TRUE(first.ClosedByServer());
    // The newer link has to survive the cut, which an echo shows.
    second.Send(BuildHeartbeat());
    EXPECT_TRUE(second.NextOf(DT_HEARTBEAT).has_value());
}

TEST(DemoServerOptions, GuestsCanBeRefused)
{
    DemoServer server({"--no-guests"});
    ASSERT_TRUE(server.Start()) << server.Error();
    QuoteClient c;
    ASSERT_TRUE(c.Connect(server.QuotePort()));
    ResultText r = LoginAnswer(c, "~001A2B3C4D5E~", "");
    // The 0 shows that a refusal was really sent, since LoginAnswer would leave -1 without an
    // answer.
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.text.empty());
}

TEST(DemoServerOptions, AccountsFileAndMinimumBuild)
{
    TempDir dir;
    // Holds a comment line and a blank line, which must be skipped, and a password with colons:
    // the name ends at the first colon and the rest is the password.
    WriteFile(dir.File("accounts"), "# demo accounts\n\n王五:pass:with:colons\ndave:d\n");
    DemoServer server({"--accounts", dir.File("accounts"), "--min-build", "5"});
    ASSERT_TRUE(server.Start()) << server.Error();
    QuoteClient c;
    ASSERT_TRUE(c.Connect(server.QuotePort()));
    // The login itself is sent with build 0 and still succeeds. The minimum build shows in the
    // validation page, where 4 is refused and 5, the limit itself, is accepted.
    std::string token = LogIn(server, c, "王五", "pass:with:colons");
    ASSERT_EQ(token.size(), 32u);
    // The user name travels in the query as percent-encoded GBK bytes, like the password in
    // RePassValue.
    std::string user = PercentEncodeBytes(Utf8ToGbk("王五"));
    auto validate = [&](int build) {
        return HttpGet(server.HttpPort(), "/Nuvaro/UserCenter/Validate.aspx?UserName=" + user + "&Validate=" + token +
                                              "&Version=" + std::to_string(build))
            .body;
    };
    EXPECT_NE(validate(4).rfind("Succeed", 0), 0u);
    EXPECT_EQ(validate(5).rfind("Succeed", 0), 0u);
}

TEST(DemoServerOptions, SameSeedSameMarket)
{
    auto snapshot = [](const std::string& seed) {
        // A tick of 3600000 ms is one hour, so the prices are still those the seed made when the
        // report is read. With a short tick, two runs could differ just by the time they took.
        DemoServer server({"--seed", seed, "--tick-ms", "3600000"});
        if (!server.Start())
            return std::string();
        QuoteClient c;
        if (!c.Connect(server.QuotePort()) || LogInGuest(c, "~SEEDCHECK001~").empty())
            return std::string();
        c.Send(BuildNodeRequest(DT_NODE, FullNode("SZ")));
        return c.NodeBody(FullNode("SZ")).value_or("");
    };
    std::string a = snapshot("7");
    // The lambda returns an empty string when any step fails, so this must be checked first: two
    // failed runs would otherwise compare as equal.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, snapshot("7"));
    EXPECT_NE(a, snapshot("8"));
}

TEST(DemoServerOptions, RealCodeList)
{
    std::string data = SharedDataDir();
    if (data.empty())
        GTEST_SKIP() << "shared market data not found";
    // Replaces the service's own list with the file, and the code tables are then read back in the
    // same way as the client gets them.
    DemoServer server({"--codes", data + "/a_shares.csv"});
    ASSERT_TRUE(server.Start()) << server.Error();
    QuoteClient c;
    ASSERT_TRUE(c.Connect(server.QuotePort()));
    ASSERT_FALSE(LogInGuest(c, "~REALCODES001~").empty());
    std::map<std::string, std::string> names;
    size_t shares = 0;
    for (const char* m : {"SH", "SZ"}) {
        c.Send(BuildNodeRequest(DT_NODE, CodNode(m)));
        auto body = c.NodeBody(CodNode(m));
        ASSERT_TRUE(body.has_value());
        for (const auto& r : DecodeCodeTable(*body)) {
            // The key starts with the market, because one code may exist in both markets with
            // different meanings. A code that is missing gives an empty name in the checks below
            // and fails them.
            names[std::string(m) + r.code] = r.nameGbk;
            shares += r.type == TYPE_A_SHARE;
        }
    }
    EXPECT_EQ(names["SH600000"], Utf8ToGbk("浦发银行"));
    EXPECT_EQ(names["SH000001"], Utf8ToGbk("上证指数"));
    EXPECT_GE(shares, 5000u);
}
