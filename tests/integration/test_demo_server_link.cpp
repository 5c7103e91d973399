// The client's own link (CMySocket on its thread, the RePass step over HTTP, the node router)
// against the development quote service: the two sides of the protocol meet on loopback.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/web_validator.h"
#include "config/settings.h"
#include "demo_server_fixture.h"
#include "link/index_store.h"
#include "link/my_socket.h"
#include "link_peer.h"
#include "market/code_table.h"
#include "market/quote_records.h"
#include "platform/gbk.h"
#include "platform/http_client.h"
#include "platform/url_encode.h"
#include "platform/user_store.h"
#include "test_paths.h"

namespace {

// Accounts whose names and passwords hold the characters a query value must encode.
struct Account {
    const char* user;     // UTF-8
    const char* password; // UTF-8
};
const Account kAwkwardAccounts[] = {
    {"li#si", "pw#1"},
    {"wang%41", "pw%41"},
    {"a&b=c", "x&y=z"},
    {"1+1", "p+q r"},
    {"zhao liu", "with blank"},
    {"张三#%&+ 丰", "密码#%&+ 一"},
    {"%", "%"},
};

std::vector<std::string> ServerArgs()
{
    std::vector<std::string> args = {"--user", "alice", "--password", "p@ss word&秘"};
    for (const Account& a : kAwkwardAccounts)
        args.insert(args.end(), {"--user", a.user, "--password", a.password});
    return args;
}

class DemoServerLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.Error();
        programDir = std::make_unique<ScopedEnv>("QUORVEX_PROGRAM_DIR", server.ProgramDir());
        ASSERT_TRUE(settings.Load());
        ASSERT_TRUE(settings.SelectServer());
        ASSERT_TRUE(codes.Open(config.File("cod.db")));
        indexes.SetMainFrame(&mainFrame);
        NodeConsumers consumers;
        consumers.settings = &settings;
        consumers.codeTable = &codes;
        consumers.indexStore = &indexes;
        link = std::make_unique<LinkOnThread>(consumers);
        link->link->SetOwner(&owner);
        link->link->SetMainFrame(&mainFrame);
        link->link->SetLoginState(&state);
        link->link->SetUi(&ui);
        link->link->SetUserStore(&store);
    }

    size_t Status(LinkStatus code) const
    {
        size_t n = 0;
        for (const auto& e : owner.entries)
            n += e.id == WMU_LINK_STATUS && e.wParam == code;
        return n;
    }

    bool ConnectAndLogIn(const std::string& user, const std::string& password)
    {
        state.SetUser(user);
        link->Run([this] {
            link->link->CreateSocket();
            link->link->Connect(settings.ServerAddress(), settings.ServerPort());
        });
        if (!WaitUntil([&] { return Status(LINK_CONNECTED) == 1; }))
            return false;
        link->Post([this, user, password] { link->link->LoginToServer(user, password); });
        return WaitUntil([&] { return Status(LINK_LOGIN_OK) + Status(LINK_LOGIN_REFUSED) + Status(LINK_WEB_FAILED) > 0; },
                         20000) &&
               Status(LINK_LOGIN_OK) == 1;
    }

    DemoServer server{ServerArgs()};
    TempDir config;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path()};
    std::unique_ptr<ScopedEnv> programDir;
    CSettings settings;
    CCodeTable codes;
    IndexStore indexes;
    UserStore store{config.File("store")};
    MessageLog owner;
    MessageLog mainFrame;
    FakeLoginState state;
    CollectingUi ui;
    std::unique_ptr<LinkOnThread> link;
};

} // namespace

TEST_F(DemoServerLink, LogsInValidatesAndReceivesIndexAndCodeTables)
{
    ASSERT_TRUE(ConnectAndLogIn("alice", Utf8ToGbk("p@ss word&秘")));
    state.logined = true;

    std::string token;
    link->Run([&] { token = settings.SessionToken(); });
    ASSERT_EQ(token.size(), 32u);
    // The validation page the tracking view loads accepts the token the link received.
    std::string address = settings.ValidateAddress();
    char filled[512];
    std::snprintf(filled, sizeof filled, address.c_str(), "alice", token.c_str(), settings.BuildNumber());
    HttpRequest request;
    request.url = filled;
    HttpResponse page = HttpGet(request);
    ASSERT_TRUE(page.Ok()) << page.error;
    EXPECT_EQ(page.body.rfind("Succeed", 0), 0u) << page.body;
    auto lines = server.Control("sessions");
    ASSERT_EQ(lines.back(), "OK 1");
    EXPECT_EQ(lines[0].substr(0, 16), "alice\tlogged-in\t");

    // The install tag of zbinfo.dat follows the login.
    ASSERT_TRUE(WaitUntil([&] { return server.Control("tags").back() == "OK 1"; }));
    EXPECT_EQ(server.Control("tags")[0], "alice\talice\tQVDEMO01");

    link->Run([this] { link->link->SubscribeIndexQuotes(); });
    ASSERT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_INDEX_SH) > 0 && mainFrame.Count(WMU_INDEX_SZ) > 0; }));
    auto sh = QuoteReportRecord::Decode(indexes.IndexSH().data());
    EXPECT_EQ(sh.Code(), "000001");
    EXPECT_GT(sh.prevClose, 1000.0f);

    std::vector<CodeMatch> found;
    ASSERT_TRUE(WaitUntil([&] {
        found.clear();
        return codes.Search(Utf8ToGbk("上证指数"), found) > 0;
    }));
    EXPECT_EQ(found[0].code, "000001");

    // The subscribed index keeps coming.
    size_t before = mainFrame.Count(WMU_INDEX_SZ);
    EXPECT_TRUE(WaitUntil([&] { return mainFrame.Count(WMU_INDEX_SZ) > before + 2; }));
}

TEST_F(DemoServerLink, WrongPasswordFailsTheWebStepAndAKickEndsTheSession)
{
    EXPECT_FALSE(ConnectAndLogIn("alice", "wrong"));
    EXPECT_EQ(Status(LINK_WEB_FAILED), 1u);

    owner.entries.clear();
    ASSERT_TRUE(ConnectAndLogIn("alice", Utf8ToGbk("p@ss word&秘")));
    state.logined = true;
    ASSERT_EQ(server.Control("kick alice 账号在维护中").back(), "OK 1");
    ASSERT_TRUE(WaitUntil([&] { return Status(LINK_LOST) == 1; }));
    std::string reason;
    link->Run([&] { reason = link->link->KickReason(); });
    EXPECT_EQ(reason, Utf8ToGbk("账号在维护中"));
}

TEST_F(DemoServerLink, NamesAndPasswordsWithQueryCharactersLogInAndValidate)
{
    for (const Account& a : kAwkwardAccounts) {
        SCOPED_TRACE(a.user);
        const std::string user = Utf8ToGbk(a.user);
        owner.entries.clear();
        state.logined = false;
        // The RePass page takes the password, the validation page the name.
        ASSERT_TRUE(ConnectAndLogIn(user, Utf8ToGbk(a.password)));
        state.logined = true;
        std::string token;
        link->Run([&] { token = settings.SessionToken(); });
        // Built and fetched as the headless client does it.
        HttpRequest request;
        request.url = EscapeBlanks(WebValidator::ValidationUrl(settings.ValidateAddress(), user, token,
                                                               settings.BuildNumber()));
        const HttpResponse page = HttpGet(request);
        ASSERT_TRUE(page.Ok()) << page.error;
        EXPECT_EQ(page.body, "Succeed");
        link->Run([this] { link->link->CloseSocket(); });
    }
}
