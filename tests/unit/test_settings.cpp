/*
 * Tests the loading, choosing and rewriting of settings against real files in a temporary folder.
 * The shared fixture points the program folder and the per-user folder there through environment
 * variables, and each test writes its input files before it loads a fresh object, because a load
 * that succeeded is not repeated. A scripted random source makes the draws of server and domain
 * repeatable, and a log sink collects diagnostic lines for exact comparison. From loading, the
 * tests go on to the choice of server and domain, the addresses built from that choice, reads
 * during changes on another thread, and pushed documents that replace the local file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "config/service_addresses.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "build_config.h"
#include "platform/diag_log.h"
#include "platform/user_store.h"
#include "platform/version_block.h"
#include "test_paths.h"

namespace {

// The header declares gb2312, but the text is joined byte for byte, so a test that wants GBK text
// must put the encoded bytes into the inner part itself. The order of the inner elements matters,
// since the reader searches forward. Another root name gives a well-formed document that is not a
// settings document.
std::string Doc(const std::string& inner, const std::string& root = "Settings")
{
    return "<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<" + root + ">\n" + inner + "</" + root
        + ">\n";
}

// Ports count up from the first one, so Servers("ServerDX", {"dx1", "dx2"}) gives dx1 port 8000
// and dx2 port 8001. An expected port therefore tells which entry was taken, and another first
// port tells the lists apart.
std::string Servers(const std::string& element, std::initializer_list<const char*> hosts,
                    int firstPort = 8000)
{
    std::string s = "<" + element + ">";
    int port = firstPort;
    for (const char* h : hosts)
        s += "<Item Port=\"" + std::to_string(port++) + "\">" + h + "</Item>";
    return s + "</" + element + ">\n";
}

// Joining address and port lets one comparison cover the number of entries, their order and both
// values. A port that could not be read shows as ":0".
std::vector<std::string> Hosts(const std::vector<ServerItem>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.address + ":" + std::to_string(s.port));
    return out;
}

// Files of the folder other than the per-user store's.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // The fixture puts the per-user folder "cfg" inside the same temporary folder. Without this
    // exception it would look like a file left behind by a rewrite of the settings.
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename() != "cfg")
            names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before a
    // test compares them with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// Uses the template as a real printf format with one string argument, so a percent sign from
// configured text that was not escaped would act as a conversion here. The template must hold
// exactly one %s, and a result longer than 1023 characters is cut.
std::string Expand(const std::string& tmpl, const char* a)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf, tmpl.c_str(), a);
    return buf;
}

// Random draws answered from a script; records the counts asked for.
struct ScriptedRandom {
    // Used up from the front, one answer for each draw. Server and domain share this script, so
    // the answers must stand in the order in which the draws are made.
    std::vector<int32_t> answers;
    std::vector<int32_t> counts;

    // The callback keeps a pointer to this object, so the script must stay in place for as long as
    // the settings object may draw.
    void Install(CSettings& s)
    {
        s.SetRandomIndex([this](int32_t count) {
            counts.push_back(count);
            // A script that has run out answers 0, which is a valid index for any list that is not
            // empty. The answer is not checked against the count, so a test must script indexes
            // that fit its list.
            int32_t a = answers.empty() ? 0 : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            return a;
        });
    }
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each line is copied, because the view passed to the sink need not outlive the call.
        SetDiagLogSink([this](std::string_view line) { m_log.emplace_back(line); });
    }
    // The sink captures the fixture, so it is taken out before the members are destroyed. What a
    // settings object held by the fixture logs from its destructor no longer reaches m_log.
    void TearDown() override { SetDiagLogSink({}); }

    void WriteSettings(const std::string& text) { WriteFile(tmp.File("Settings.xml"), text); }

    // Writes the document and loads a fresh object from it.
    std::unique_ptr<CSettings> Loaded(const std::string& text)
    {
        WriteSettings(text);
        auto s = std::make_unique<CSettings>();
        // An EXPECT, because gtest's fatal assertions return without a value and so do not compile
        // in a function that returns one. After a failed load the test still gets the object and
        // goes on.
        EXPECT_TRUE(s->Load()) << text;
        return s;
    }

    // Compares the whole line, including a line feed at its end, so the expected text must have
    // "\n" where the logged line has it.
    bool Logged(std::string_view line)
    {
        return std::find(m_log.begin(), m_log.end(), line) != m_log.end();
    }

    // Must stand before the two variables below, whose initialisers ask it for its path. Members
    // are destroyed in reverse order, so the folder outlives the settings that point to it.
    TempDir tmp;
    ScopedEnv prog{"QUORVEX_PROGRAM_DIR", tmp.path()};
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path() + "/cfg"};
    // An empty value counts as not set, so the addresses come from the build's own hosts. This
    // keeps values in the environment of whoever runs the tests from changing the results.
    ScopedEnv dataHost{"QUORVEX_DATA_HOST", ""};
    ScopedEnv webHost{"QUORVEX_WEB_HOST", ""};
    std::vector<std::string> m_log; // the sink is called under its lock; tests are one thread
};

// ---- Settings.xml

TEST_F(SettingsTest, LoadReadsEveryElementInTableOrder)
{
    const std::string gbkHost = "\xD6\xD0\xB9\xFA.example"; // GBK bytes pass unchanged
    // The elements stand in the order in which the reader looks for them. The first list also
    // covers ports: a missing attribute and the text "x1" both read as 0, and the entry is kept
    // with its address.
    auto s = Loaded(Doc(
        "<Server><Item Port=\"7001\">a.example</Item><Item>noport.example</Item>"
        "<Item Port=\"x1\">badport.example</Item></Server>\n"
        + Servers("Server1", {"wt.example"}) + Servers("ServerDX", {"dx1", "dx2"})
        + "<ServerWT><Item Port=\"9\">" + gbkHost + "</Item></ServerWT>\n"
        + "<Domain>http://d0/</Domain><Domain>http://d1/</Domain>\n"
          "<Domain1>http://w0/</Domain1>\n"
          "<UpdateList>http://u/list.xml</UpdateList><UpdateList1>http://u1/list.xml</UpdateList1>\n"
          "<WebMainUrl>Main/Home.aspx</WebMainUrl>\n"
          "<UpdateBGPic Ver=\"20240101\">http://p/LoginBGV3.bmp</UpdateBGPic>\n"));

    EXPECT_TRUE(s->IsLoaded());
    EXPECT_EQ(Hosts(s->ServerList()),
              (std::vector<std::string>{"a.example:7001", "noport.example:0", "badport.example:0"}));
    EXPECT_EQ(Hosts(s->Server1List()), std::vector<std::string>{"wt.example:8000"});
    EXPECT_EQ(Hosts(s->ServerDXList()), (std::vector<std::string>{"dx1:8000", "dx2:8001"}));
    EXPECT_EQ(Hosts(s->ServerWTList()), std::vector<std::string>{gbkHost + ":9"});
    EXPECT_EQ(s->DomainList(), (std::vector<std::string>{"http://d0/", "http://d1/"}));
    EXPECT_EQ(s->Domain1List(), std::vector<std::string>{"http://w0/"});
    EXPECT_EQ(s->UpdateList(), "http://u/list.xml");
    EXPECT_EQ(s->UpdateList1(), "http://u1/list.xml");
    EXPECT_EQ(s->WebMainUrl(), "Main/Home.aspx");
    EXPECT_EQ(s->UpdateBGPic(), "http://p/LoginBGV3.bmp");
    EXPECT_EQ(s->PictureVersion(), "20240101");
    EXPECT_EQ(s->BuildNumber(), BuildNumberOf(OwnVersionInfo()));
    // Checks the number against the build macro as well, independently of the version block that
    // the line above goes through.
    EXPECT_EQ(s->BuildNumber(), std::atoi(QUORVEX_PRIVATE_BUILD));
    EXPECT_TRUE(s->LoadMessage().empty());
    // Loading marks nothing as tried. The marks come from choosing a server, and NextServer relies
    // on them when it has to skip entries.
    for (const auto& item : s->ServerList())
        EXPECT_FALSE(item.tried);
}

TEST_F(SettingsTest, MissingElementsTakeTheirDefaults)
{
    {
        SCOPED_TRACE("only Server, Domain and UpdateList");
        // Each list has a distinct source for its default: the three other server lists take over
        // Server, Domain1 takes Domain and UpdateList1 takes UpdateList.
        auto s = Loaded(Doc(Servers("Server", {"s0", "s1"}) + "<Domain>http://d/</Domain>"
                            + "<UpdateList>http://u/</UpdateList>"));
        EXPECT_EQ(Hosts(s->Server1List()), Hosts(s->ServerList()));
        EXPECT_EQ(Hosts(s->ServerDXList()), Hosts(s->ServerList()));
        EXPECT_EQ(Hosts(s->ServerWTList()), Hosts(s->ServerList()));
        EXPECT_EQ(s->Domain1List(), s->DomainList());
        EXPECT_EQ(s->UpdateList1(), "http://u/");
        EXPECT_EQ(s->WebMainUrl(), "Nuvaro/Index/Index.aspx");
        EXPECT_EQ(s->UpdateBGPic(), "");
        EXPECT_EQ(s->PictureVersion(), "0");
    }
    {
        SCOPED_TRACE("ServerWT follows ServerDX; empty lists and texts count as missing");
        // ServerDX is given here, so the missing ServerWT must show "dx:8000" and not "s0:8000".
        // That separates a default taken from ServerDX from one taken straight from Server. A
        // picture element without a Ver attribute gets version "0", the same as no element at all.
        auto s = Loaded(Doc(Servers("Server", {"s0"}) + "<Server1></Server1>"
                            + Servers("ServerDX", {"dx"}) + "<ServerWT/>"
                            + "<UpdateList>http://u/</UpdateList><UpdateList1></UpdateList1>"
                            + "<WebMainUrl></WebMainUrl><UpdateBGPic>http://p/x.bmp</UpdateBGPic>"));
        EXPECT_EQ(Hosts(s->Server1List()), Hosts(s->ServerList()));
        EXPECT_EQ(Hosts(s->ServerWTList()), std::vector<std::string>{"dx:8000"});
        EXPECT_EQ(s->UpdateList1(), "http://u/");
        EXPECT_EQ(s->WebMainUrl(), ""); // given, though empty
        EXPECT_EQ(s->PictureVersion(), "0");
        EXPECT_TRUE(s->DomainList().empty());
        EXPECT_TRUE(s->Domain1List().empty());
    }
}

TEST_F(SettingsTest, ElementsAreSearchedForwardOnly)
{
    {
        SCOPED_TRACE("Domain before Server is not seen");
        // The search for Domain starts behind Server, so a Domain in front of it is passed by. The
        // load still succeeds, as Server alone is enough for that, but choosing a server fails for
        // want of a domain.
        auto s = Loaded(Doc("<Domain>http://d/</Domain>" + Servers("Server", {"s0"})));
        EXPECT_TRUE(s->DomainList().empty());
        EXPECT_FALSE(s->SelectServer());
    }
    {
        SCOPED_TRACE("an element before one found later is skipped");
        // Server1 is found behind UpdateList, so the later search for UpdateList starts too far on
        // and finds nothing. Domain is found behind Domain1 in the same way, and Domain1 falls
        // back to Domain. ServerDX and ServerWT are absent and leave the position where it was, or
        // Domain would be lost too.
        auto s = Loaded(Doc(Servers("Server", {"s0"}) + "<UpdateList>http://u/</UpdateList>"
                            + Servers("Server1", {"late"}) + "<Domain1>http://w/</Domain1>"
                            + "<Domain>http://d/</Domain>"));
        EXPECT_EQ(Hosts(s->Server1List()), std::vector<std::string>{"late:8000"});
        EXPECT_EQ(s->UpdateList(), "");
        EXPECT_EQ(s->DomainList(), std::vector<std::string>{"http://d/"});
        EXPECT_EQ(s->Domain1List(), s->DomainList()); // Domain1 stood before Domain
    }
}

TEST_F(SettingsTest, BadSettingsFilesFailLoadWithoutHarm)
{
    // Separates two kinds of failure. A file that cannot be read or parsed shows a message to the
    // user, while a well-formed document with another root or without a usable server list fails
    // silently.
    struct Case {
        const char* what;
        std::optional<std::string> text; // nothing: no file
        bool message;                    // the "cannot load" message is shown
    };
    const std::string good = Servers("Server", {"s0"}) + "<Domain>http://d/</Domain>";
    const std::string full = Doc(good);
    // 20,000 open elements in front of Server. A local file nested this deep must still load,
    // which a parser that recursed once per level might not manage on a limited stack. Pushed
    // documents, in contrast, are held to 32 levels.
    std::string deep = "<Settings>";
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    for (int i = 0; i < 20000; ++i)
        deep += "</a>";
    deep += good + "</Settings>";
    // The explicit length of the "not XML" text keeps its leading NUL, at which a plain C string
    // would end. In the "too large" case the padding alone equals the limit, so the tags around it
    // push the file over. "Server without Item" shows that element names are matched with their
    // case, unlike the root's name.
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"empty", std::string(), true},
        {"not XML", std::string("\x00\xFF\xFE garbage", 12), true},
        {"unclosed", std::string("<Settings><Server><Item>a</Item>"), true},
        {"truncated", full.substr(0, full.size() / 2), true},
        {"two roots", Doc(good) + "<Settings/>", true},
        {"too large", Doc(good + std::string(CSettings::kMaxSettingsFileBytes, ' ')), true},
        {"other root", Doc(good, "Config"), false},
        {"no Server", Doc("<Domain>http://d/</Domain>"), false},
        {"Server without Item", Doc("<Server><item>s0</item><Entry>s1</Entry></Server>"), false},
        {"empty Server", Doc("<Server/>" + Servers("Server1", {"s1"})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tmp.File("Settings.xml"));
        if (c.text)
            WriteSettings(*c.text);
        CSettings s;
        std::vector<std::string> shown;
        // Set before Load, since the message is sent while the load runs. LoadMessage keeps the
        // same text for a caller that asks afterwards.
        s.SetMessageSink([&](const std::string& m) { shown.push_back(m); });
        EXPECT_FALSE(s.Load());
        EXPECT_FALSE(s.IsLoaded());
        EXPECT_TRUE(s.ServerList().empty());
        EXPECT_FALSE(s.SelectServer());
        if (c.message) {
            EXPECT_EQ(shown, std::vector<std::string>{"加载配置文件失败, 请联系技术支持!"});
            EXPECT_EQ(s.LoadMessage(), "加载配置文件失败, 请联系技术支持!");
        } else {
            EXPECT_TRUE(shown.empty());
            EXPECT_TRUE(s.LoadMessage().empty());
        }
        if (c.text)
            EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), *c.text); // read only, never touched
        else
            EXPECT_FALSE(std::filesystem::exists(tmp.File("Settings.xml")));
    }
    {
        SCOPED_TRACE("root in other case, deep nesting before Server");
        WriteSettings(deep);
        CSettings s;
        EXPECT_TRUE(s.Load());
        EXPECT_EQ(Hosts(s.ServerList()), std::vector<std::string>{"s0:8000"});
        // The root's name is accepted in any mix of upper and lower case, so "sETTINGS" loads like
        // "Settings".
        WriteSettings(Doc(good, "sETTINGS"));
        CSettings t;
        EXPECT_TRUE(t.Load());
    }
}

TEST_F(SettingsTest, SpecialFilesInPlaceOfTheInputsDoNotStallStartUp)
{
    // FIFOs with no writer would block an ordinary open for reading forever.
    ASSERT_EQ(::mkfifo(tmp.File("Settings.xml").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp.File("zbinfo.dat").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp.File("OutSoft.xml").c_str(), 0600), 0);
    // mkfifo does not create missing parent folders, so the store's folder has to exist first.
    std::filesystem::create_directories(tmp.path() + "/cfg/Talvenor/Quorvex");
    ASSERT_EQ(::mkfifo((tmp.path() + "/cfg/Talvenor/Quorvex/Flags").c_str(), 0600), 0);
    CSettings s;
    EXPECT_FALSE(s.Load());
    EXPECT_EQ(s.LoadMessage(), "加载配置文件失败, 请联系技术支持!");
    // The settings file has already failed here, and the other three inputs are FIFOs too. Each of
    // them must read as empty instead of holding up the caller.
    EXPECT_FALSE(s.InstallTagPresent());
    EXPECT_EQ(s.UseProxy(), 0u);
    EXPECT_TRUE(s.BoundPrograms().empty());

    std::filesystem::remove(tmp.File("Settings.xml"));
    // A directory can be opened for reading on POSIX systems, and the error comes with the first
    // read. This case therefore takes another path than a missing file, yet must end in the same
    // message.
    std::filesystem::create_directory(tmp.File("Settings.xml"));
    CSettings t;
    EXPECT_FALSE(t.Load());
    EXPECT_EQ(t.LoadMessage(), "加载配置文件失败, 请联系技术支持!");
}

TEST_F(SettingsTest, LoadReadsOnceButRetriesAfterFailure)
{
    // An empty Server element makes the load fail, which leaves the object free to read the file
    // again once it has been replaced.
    WriteSettings(Doc("<Server/>"));
    CSettings s;
    EXPECT_FALSE(s.Load());
    WriteSettings(Doc(Servers("Server", {"s0"})));
    EXPECT_TRUE(s.Load()); // a failed load is tried again
    WriteSettings(Doc(Servers("Server", {"other", "more"})));
    EXPECT_TRUE(s.Load()); // a good one is kept
    EXPECT_EQ(Hosts(s.ServerList()), std::vector<std::string>{"s0:8000"});
}

// ---- zbinfo.dat, flags, bound programs

TEST_F(SettingsTest, InstallTagFromZbinfo)
{
    // The file starts with a four-byte flag, followed by up to twelve bytes of text that end at
    // the first NUL. Presence depends on the flag alone and the text is read either way, so a zero
    // flag with "AB12" behind it gives a tag that is not present.
    struct Case {
        const char* what;
        std::optional<std::string> bytes;
        bool present;
        std::string tag;
    };
    // The literals are split after the flag because a hex escape takes in every hex digit that
    // follows, and the A and B of "AB12" would become part of it. The explicit lengths keep the
    // NUL bytes. Of the sixteen letters in the "no NUL" case the first twelve are kept, and bytes
    // behind the text, even a megabyte of them, change nothing.
    const Case cases[] = {
        {"missing", std::nullopt, false, ""},
        {"empty", std::string(), false, ""},
        {"full", std::string("\x01\x00\x00\x00" "AB12\0\0\0\0\0\0\0\0", 16), true, "AB12"},
        {"flag zero, text present", std::string("\x00\x00\x00\x00" "AB12\0\0\0\0\0\0\0\0", 16),
         false, "AB12"},
        {"flag in a high byte", std::string("\x00\x00\x00\x80" "X", 5), true, "X"},
        {"short", std::string("\x07\x00\x00\x00" "Q7", 6), true, "Q7"},
        {"shorter than the flag", std::string("\x01\x00", 2), true, ""},
        {"no NUL in twelve bytes", std::string("\x01\x00\x00\x00" "ABCDEFGHIJKLMNOP", 20), true,
         "ABCDEFGHIJKL"},
        {"large file", std::string("\x01\x00\x00\x00" "T\0", 6) + std::string(1 << 20, 'z'), true,
         "T"},
    };
    // The tag is read as part of Load, which needs a server list to succeed, so every case shares
    // this small valid file.
    WriteSettings(Doc(Servers("Server", {"s0"})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(tmp.File("zbinfo.dat"));
        if (c.bytes)
            WriteFile(tmp.File("zbinfo.dat"), *c.bytes);
        CSettings s;
        EXPECT_TRUE(s.Load());
        EXPECT_EQ(s.InstallTagPresent(), c.present);
        EXPECT_EQ(s.InstallTag(), c.tag);
    }
}

TEST_F(SettingsTest, FlagsComeFromTheUserStore)
{
    // Every list has a host of its own, so the active list shows which flags were read. With
    // WangTongUser 7 and UseProxy 0 it is Server1, and after the store is damaged both flags are 0
    // and it is Server.
    WriteSettings(Doc(Servers("Server", {"plain"}) + Servers("Server1", {"wt"})
                      + Servers("ServerDX", {"dx"}) + Servers("ServerWT", {"wtdx"})));
    UserStore store;
    ASSERT_TRUE(store.SetDword("ExitNotify", 1));
    ASSERT_TRUE(store.SetDword("ExitFlag", 2));
    ASSERT_TRUE(store.SetDword("WangTongUser", 7));
    ASSERT_TRUE(store.SetString("UseProxy", "1")); // wrong type reads as missing
    {
        CSettings s;
        ASSERT_TRUE(s.Load());
        EXPECT_EQ(s.ExitNotify(), 1u);
        EXPECT_EQ(s.ExitFlag(), 2u);
        EXPECT_EQ(s.WangTongUser(), 7u);
        EXPECT_EQ(s.UseProxy(), 0u);
        EXPECT_EQ(Hosts(s.ActiveServerList()), std::vector<std::string>{"wt:8000"});
    }
    // A damaged store reads as empty and costs nothing else.
    WriteFile(store.FilePath(), "QVSTORE 1\n1 zz 01\ngarbage\n");
    CSettings s;
    EXPECT_TRUE(s.Load());
    // The values are combined with OR, so the result is 0 only if all four flags are 0.
    EXPECT_EQ(s.ExitNotify() | s.ExitFlag() | s.WangTongUser() | s.UseProxy(), 0u);
    EXPECT_EQ(Hosts(s.ActiveServerList()), std::vector<std::string>{"plain:8000"});

    // A close choice that is none of the three reads as the default one.
    ASSERT_TRUE(store.SetDword("ExitFlag", 3));
    CSettings outOfRange;
    EXPECT_TRUE(outOfRange.Load());
    EXPECT_EQ(outOfRange.ExitFlag(), 0u);
}

TEST_F(SettingsTest, LoadReadsTheBoundPrograms)
{
    WriteSettings(Doc(Servers("Server", {"s0"})));
    WriteFile(tmp.File("OutSoft.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<OutSoft>\r\n"
              "<Item Path=\"/opt/a/run\">A</Item>\r\n<Item>B</Item>\r\n</OutSoft>\r\n");
    // The bound programs are read by the same Load call. An Item without a Path attribute stays in
    // the list with an empty path, so the number and order of the entries match the file.
    CSettings s;
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.BoundPrograms(),
              (BoundProgramList{{"A", "/opt/a/run"}, {"B", ""}}));
}

// ---- choosing servers and domains

TEST_F(SettingsTest, TheTwoFlagsChooseTheActiveLists)
{
    auto s = Loaded(Doc(Servers("Server", {"plain"}) + Servers("Server1", {"wt"}, 81)
                        + Servers("ServerDX", {"dx"}, 82) + Servers("ServerWT", {"wtdx"}, 83)
                        + "<Domain>http://ordinary/</Domain><Domain1>http://wangtong/</Domain1>"));
    struct Case {
        uint32_t wangTong, proxy;
        const char* server;
        int32_t port;
        const char* domain;
    };
    // A flag counts as set when it is not zero, as the row with 2 and 5 shows. The server list
    // depends on both flags, the domain list on the first one alone.
    const Case cases[] = {
        {0, 0, "plain", 8000, "http://ordinary/"},
        {0, 1, "dx", 82, "http://ordinary/"},
        {1, 0, "wt", 81, "http://wangtong/"},
        {2, 5, "wtdx", 83, "http://wangtong/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wangTong << "/" << c.proxy);
        // The flags can change after loading. The next SelectServer chooses from the list they now
        // point to, without reading the file again.
        s->SetWangTongUser(c.wangTong);
        s->SetUseProxy(c.proxy);
        ASSERT_TRUE(s->SelectServer());
        EXPECT_EQ(s->ServerAddress(), c.server);
        EXPECT_EQ(s->ServerPort(), c.port);
        EXPECT_EQ(s->Domain(), c.domain);
    }
}

TEST_F(SettingsTest, SelectServerDrawsServerAndDomain)
{
    auto s = Loaded(Doc(Servers("Server", {"s0", "s1", "s2"}) + "<Domain>http://d0/</Domain>"
                        + "<Domain>http://d1/</Domain><Domain>http://d2/</Domain>"));
    // The first answer goes to the server and the second to the domain, so {1, 2} must give s1 and
    // the domain at index 2. The recorded counts confirm that each draw was given the length of
    // its own list.
    ScriptedRandom r{{1, 2}, {}};
    r.Install(*s);
    ASSERT_TRUE(s->SelectServer());
    EXPECT_EQ(r.counts, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(s->ServerIndex(), 1);
    EXPECT_EQ(s->ServerAddress(), "s1");
    EXPECT_EQ(s->ServerPort(), 8001);
    EXPECT_TRUE(s->ServerList()[1].tried);
    EXPECT_FALSE(s->ServerList()[0].tried);
    EXPECT_EQ(s->DomainIndex(), 2);
    EXPECT_EQ(s->Domain(), "http://d2/");

    // One domain: no draw for it, index 0.
    auto one = Loaded(Doc(Servers("Server", {"s0", "s1"}) + "<Domain>http://only/</Domain>"));
    ScriptedRandom r1{{1}, {}};
    r1.Install(*one);
    ASSERT_TRUE(one->SelectServer());
    EXPECT_EQ(r1.counts, std::vector<int32_t>{2});
    EXPECT_EQ(one->DomainIndex(), 0);
    EXPECT_EQ(one->Domain(), "http://only/");

    // The default generator stays inside the list.
    one->SetRandomIndex({});
    // An empty function brings back the built-in generator. Its draws cannot be predicted, so the
    // loop checks the range and not the values.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(one->SelectServer());
        EXPECT_TRUE(one->ServerIndex() == 0 || one->ServerIndex() == 1);
    }
    EXPECT_TRUE(one->ServerList()[0].tried || one->ServerList()[1].tried);
}

TEST_F(SettingsTest, SelectServerFailsWithoutServersOrDomains)
{
    // Before a load the lists are empty. The choosing calls must report failure, and NextDomain,
    // which returns nothing, must leave the domain empty instead of indexing into an empty list.
    CSettings unloaded;
    EXPECT_FALSE(unloaded.SelectServer());
    EXPECT_FALSE(unloaded.NextServer(false));
    EXPECT_FALSE(unloaded.NextServer(true));
    unloaded.NextDomain();
    EXPECT_EQ(unloaded.Domain(), "");

    // A server alone is not enough: SelectServer needs a domain too, and without one the address
    // templates stay empty.
    auto s = Loaded(Doc(Servers("Server", {"s0"}))); // no Domain at all
    EXPECT_FALSE(s->SelectServer());
    EXPECT_EQ(s->RePassAddress(), "");
    s->NextDomain();
    EXPECT_EQ(s->Domain(), "");
}

class NextServerTest : public SettingsTest {
protected:
    // Gives the document one domain, for which no draw is made, so each SelectServer uses exactly
    // one scripted answer. The script has to be installed again on every call because the settings
    // object is a new one.
    void LoadServers(std::initializer_list<const char*> hosts)
    {
        s = Loaded(Doc(Servers("Server", hosts) + "<Domain>http://d/</Domain>"));
        r.Install(*s);
    }
    // Marks entries tried by choosing them, in order; the last one stays chosen.
    void Choose(std::initializer_list<int32_t> picks)
    {
        for (int32_t p : picks) {
            r.answers.push_back(p);
            ASSERT_TRUE(s->SelectServer());
            ASSERT_EQ(s->ServerIndex(), p);
        }
    }
    // Reads the marks of the Server list, whichever list the flags make active. They fit the
    // choice as long as neither flag is set.
    std::vector<bool> Tried() const
    {
        std::vector<bool> t;
        for (const auto& item : s->ServerList())
            t.push_back(item.tried);
        return t;
    }

    std::unique_ptr<CSettings> s;
    ScriptedRandom r;
};

TEST_F(NextServerTest, SkipTriedWrapsOnceFromTheLastEntry)
{
    LoadServers({"s0", "s1", "s2"});
    // Starts from the last entry, so the next step has to wrap: 2 to 0, then on to 1. From 1 the
    // remaining entry 2 is tried, and so is 0 after the wrap, so the call fails and the choice
    // stays at 1.
    Choose({2});
    ASSERT_TRUE(s->NextServer(true));
    EXPECT_EQ(s->ServerIndex(), 0);
    EXPECT_EQ(s->ServerAddress(), "s0");
    EXPECT_EQ(s->ServerPort(), 8000);
    ASSERT_TRUE(s->NextServer(true));
    EXPECT_EQ(s->ServerIndex(), 1);
    EXPECT_FALSE(s->NextServer(true)); // 2 was tried: nothing left
    EXPECT_EQ(s->ServerIndex(), 1);
    EXPECT_EQ(s->ServerAddress(), "s1");
    EXPECT_EQ(Tried(), (std::vector<bool>{true, true, true}));
}

TEST_F(NextServerTest, SkipTriedStopsAtATriedFirstEntryWithoutLookingFurther)
{
    LoadServers({"s0", "s1", "s2"});
    // Leaves 1 untried and 2 chosen. The step from 2 wraps to 0, finds it tried and gives up
    // there, because after a wrap just the first entry is looked at. The call fails although 1 is
    // still untried.
    Choose({0, 2});
    EXPECT_FALSE(s->NextServer(true));
    EXPECT_EQ(s->ServerIndex(), 2);
    EXPECT_EQ(s->ServerAddress(), "s2");
    EXPECT_EQ(Tried(), (std::vector<bool>{true, false, true})); // 1 never looked at
}

TEST_F(NextServerTest, SkipTriedPassesOverTriedEntriesAndRestoresAtTheEnd)
{
    LoadServers({"s0", "s1", "s2", "s3"});
    // Leaves 0 chosen with 1 and 2 tried, so the search passes both and takes 3. Entries further
    // along the list are searched one after another, unlike those behind a wrap.
    Choose({1, 2, 0});
    ASSERT_TRUE(s->NextServer(true));
    EXPECT_EQ(s->ServerIndex(), 3);
    EXPECT_EQ(s->ServerAddress(), "s3");
    EXPECT_FALSE(s->NextServer(true)); // back at 0, which was tried

    LoadServers({"s0", "s1", "s2"});
    // All three entries are tried and 0 is chosen. The search runs through 1 and 2 and back to 0
    // without success, and index and address must then be those from before the call.
    Choose({2, 1, 0});
    EXPECT_FALSE(s->NextServer(true)); // 1 and the last one tried
    EXPECT_EQ(s->ServerIndex(), 0);
    EXPECT_EQ(s->ServerAddress(), "s0");
}

TEST_F(NextServerTest, WithoutSkipTriedTheChoiceCycles)
{
    LoadServers({"s0", "s1", "s2"});
    // From 1 the choice goes to 2 and wraps to 0. The fourth and fifth steps return to 2 and 0,
    // which are already tried, so without the skip the marks have no influence.
    Choose({1});
    std::vector<int32_t> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(s->NextServer(false));
        seen.push_back(s->ServerIndex());
        EXPECT_EQ(s->ServerAddress(), "s" + std::to_string(seen.back()));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 0, 1, 2, 0}));

    LoadServers({"only"});
    Choose({0});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s->NextServer(false));
        EXPECT_EQ(s->ServerIndex(), 0);
        EXPECT_EQ(s->ServerAddress(), "only");
    }
    // With skipping, a list whose single entry is tried has nothing left to offer, while the same
    // list without skipping chose that entry again each time.
    EXPECT_FALSE(s->NextServer(true));
}

TEST_F(NextServerTest, AnIndexBeyondAShorterListStartsAgainAtZero)
{
    s = Loaded(Doc(Servers("Server", {"s0", "s1", "s2"}) + Servers("ServerDX", {"dx"}, 90)
                   + "<Domain>http://d/</Domain>"));
    r.Install(*s);
    // Index 2 is valid for the Server list of three. Switching to ServerDX with its one entry
    // leaves the index past the end, so the next step must start at 0 instead of 3, and must count
    // dx as untried since the marks belong to each list.
    Choose({2});
    s->SetUseProxy(1);
    ASSERT_TRUE(s->NextServer(true));
    EXPECT_EQ(s->ServerAddress(), "dx");
    EXPECT_EQ(s->ServerPort(), 90);
    EXPECT_TRUE(s->ServerDXList()[0].tried);
}

// ---- addresses

TEST_F(SettingsTest, AddressesFromTheChosenDomain)
{
    auto s = Loaded(Doc(Servers("Server", {"s0"}) + "<Domain>http://d0.example/</Domain>"
                        + "<Domain>http://d1.example/</Domain><Domain>http://d2.example/</Domain>"));
    // The server takes a draw even though there is just one: it uses the 0, and the domain gets
    // the 1. If a single server took no draw, the domain would be d0.
    ScriptedRandom r{{0, 1}, {}};
    r.Install(*s);
    ASSERT_TRUE(s->SelectServer());
    const std::string d = "http://d1.example/";
    EXPECT_EQ(s->Domain(), d);
    // The getters return templates whose conversions the caller fills in, so they are compared
    // unexpanded. Main page, about and message addresses have no conversions and can be used as
    // they are.
    EXPECT_EQ(s->ValidateAddress(),
              d + "Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d");
    EXPECT_EQ(s->MainPageAddress(), d + "Nuvaro/Index/Index.aspx");
    EXPECT_EQ(s->RePassAddress(), d + "Nuvaro/Track/RePass.aspx?pwd=%s&param=param");
    EXPECT_EQ(s->SessionOutAddress(), d + "Nuvaro/Track3/SessionOut.aspx?user=%s");
    EXPECT_EQ(s->OpenUrlAddress(), d + "Nuvaro/Index/Index.aspx?openUrl=%s");
    EXPECT_EQ(s->LogAnalysisAddress(), d + "Nuvaro/Track3/LogAnalyzers/Loghome.aspx?code=%s&ztype=1");
    EXPECT_EQ(s->AboutAddress(), d + "Nuvaro/about/index.html");
    EXPECT_EQ(s->MessageAddress(), d + "Nuvaro/Message/Message.aspx");
    // Built from the hosts in force now and kept as text, so that the checks further down still
    // compare with the old hosts after the environment has changed.
    const std::string stock = DataHost() + "/web/stock/stock_data.aspx?Market=%d&SECCODE=%s";
    const std::string help = WebHost() + "/Nuvaroweb/Help.html";
    EXPECT_EQ(s->StockDataAddress(), stock);
    EXPECT_EQ(s->HelpAddress(), help);

    // A later change of domain: RePass without the extra parameter, the fixed hosts untouched.
    ScopedEnv otherData{"QUORVEX_DATA_HOST", "http://127.0.0.1:1"};
    // Both hosts change before NextDomain runs. That the stock and help addresses stay the same
    // then shows that NextDomain rebuilds just the addresses on the domain, while a new
    // SelectServer picks up the changed hosts.
    ScopedEnv otherWeb{"QUORVEX_WEB_HOST", "http://127.0.0.1:2"};
    s->NextDomain();
    const std::string d2 = "http://d2.example/";
    EXPECT_EQ(s->DomainIndex(), 2);
    EXPECT_EQ(s->RePassAddress(), d2 + "Nuvaro/Track/RePass.aspx?pwd=%s");
    EXPECT_EQ(s->ValidateAddress(),
              d2 + "Nuvaro/UserCenter/Validate.aspx?UserName=%s&Validate=%s&Version=%d");
    EXPECT_EQ(s->MainPageAddress(), d2 + "Nuvaro/Index/Index.aspx");
    EXPECT_EQ(s->OpenUrlAddress(), d2 + "Nuvaro/Index/Index.aspx?openUrl=%s");
    EXPECT_EQ(s->MessageAddress(), d2 + "Nuvaro/Message/Message.aspx");
    EXPECT_EQ(s->StockDataAddress(), stock);
    EXPECT_EQ(s->HelpAddress(), help);
    // The step from the last domain, index 2, wraps to 0. Domains carry no tried marks, so the
    // rotation has no end.
    s->NextDomain();
    EXPECT_EQ(s->DomainIndex(), 0);
    EXPECT_EQ(s->Domain(), "http://d0.example/");

    // SelectServer sets the fixed-host addresses again, from the current configuration.
    r.answers = {0, 0};
    ASSERT_TRUE(s->SelectServer());
    EXPECT_EQ(s->RePassAddress(), "http://d0.example/Nuvaro/Track/RePass.aspx?pwd=%s&param=param");
    EXPECT_EQ(s->StockDataAddress(), "http://127.0.0.1:1/web/stock/stock_data.aspx?Market=%d&SECCODE=%s");
    EXPECT_EQ(s->HelpAddress(), "http://127.0.0.1:2/Nuvaroweb/Help.html");
}

TEST_F(SettingsTest, FixedHostsFromBuildOrEnvironment)
{
    struct Case {
        const char* env;
        std::string host;
    };
    const Case cases[] = {
        {"", QUORVEX_DATA_HOST},
        {"127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://data.test//", "https://data.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        ScopedEnv e{"QUORVEX_DATA_HOST", c.env};
        ScopedEnv w{"QUORVEX_WEB_HOST", c.env};
        // The build's own host may be written with trailing slashes too, so the expected value is
        // trimmed by the same rule as the real one.
        std::string expected = c.host;
        while (!expected.empty() && expected.back() == '/')
            expected.pop_back();
        EXPECT_EQ(DataHost(), expected);
        // In the row with the empty value the expected host is the build's data host. The web host
        // has a build default of its own, so that row says nothing about it.
        if (*c.env != '\0') {
            EXPECT_EQ(WebHost(), expected);
        }
    }
    EXPECT_EQ(WebHost().rfind("http", 0), 0u); // the build default is a full address
}

TEST_F(SettingsTest, PercentInConfiguredTextNeverActsAsAConversion)
{
    // The domain holds %s and %n, and the page holds %d. In a printf format %n would write through
    // an argument that was not passed, so the templates must carry these signs doubled, while
    // plain addresses show them as configured.
    auto s = Loaded(Doc(Servers("Server", {"s0"}) + "<Domain>http://h/%s%n%7E/</Domain>"
                        + "<WebMainUrl>m%d.aspx</WebMainUrl>"));
    ScopedEnv e{"QUORVEX_DATA_HOST", "http://data/%x"};
    ASSERT_TRUE(s->SelectServer());
    EXPECT_EQ(s->Domain(), "http://h/%s%n%7E/");
    EXPECT_EQ(s->MainPageAddress(), "http://h/%s%n%7E/m%d.aspx"); // a plain address
    EXPECT_EQ(Expand(s->RePassAddress(), "pw"),
              "http://h/%s%n%7E/Nuvaro/Track/RePass.aspx?pwd=pw&param=param");
    EXPECT_EQ(Expand(s->OpenUrlAddress(), "page"), "http://h/%s%n%7E/m%d.aspx?openUrl=page");
    char buf[256];
    std::snprintf(buf, sizeof buf, s->StockDataAddress().c_str(), 1, "600000");
    EXPECT_STREQ(buf, "http://data/%x/web/stock/stock_data.aspx?Market=1&SECCODE=600000");
}

// The login thread changes domain, server and token while the GUI thread reads them; every
// read must give one whole value that was stored, never a torn or freed one.
TEST_F(SettingsTest, ReadsOnAnotherThreadSeeWholeValuesWhileTheLoginThreadRewrites)
{
    // Lengths past the short-string buffer, each different, so a torn copy cannot pass.
    const std::vector<std::string> domains = {
        "http://first-domain.example/", "http://the-second-and-much-longer-domain.example/",
        "http://third.example.test/quorvex/service/"};
    // Two servers and three domains, so that every change really replaces the stored text with a
    // different one.
    std::string doc = Servers("Server", {"server-zero.example", "server-number-one.example"});
    for (const auto& d : domains)
        doc += "<Domain>" + d + "</Domain>";
    auto s = Loaded(Doc(doc));
    ASSERT_TRUE(s->SelectServer());

    std::set<std::string> validDomains(domains.begin(), domains.end());
    std::set<std::string> validAddresses; // validate, mainPage and rePass of every domain
    for (const auto& d : domains) {
        // SelectServer builds the RePass address with the extra parameter and NextDomain without
        // it. The reader may see either form, depending on whether the other thread has made its
        // first change yet.
        for (bool withParam : {true, false}) {
            const ServiceAddresses a = BuildDomainAddresses(d, kDefaultWebMainUrl, withParam);
            validAddresses.insert({a.validate, a.mainPage, a.rePass});
        }
    }
    const std::vector<std::string> tokens = {
        std::string(40, 'a'), std::string(64, 'B'), std::string(33, '7'), std::string(100, 'z')};
    const std::set<std::string> validTokens(tokens.begin(), tokens.end());
    const std::set<std::string> validServers = {"server-zero.example", "server-number-one.example"};
    // Set before the thread starts. Otherwise the first reads could return the token's initial
    // value, which is not in the valid set, and count as bad.
    s->SetSessionToken(tokens[0]);

    std::atomic<bool> stop{false};
    std::atomic<long> rotations{0};
    std::thread loginThread([&] {
        // Relaxed order is enough, as the flag does nothing but end the loop and no other data is
        // passed through it. The join orders everything that is read afterwards.
        for (size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            s->NextDomain();
            s->SetSessionToken(tokens[i % tokens.size()]);
            if (i % 3 == 0)
                s->NextServer(false);
            rotations.fetch_add(1, std::memory_order_relaxed);
        }
    });

    long reads = 0, bad = 0, mixedSnapshots = 0;
    std::string firstBad;
    std::set<std::string> domainsSeen;
    // The count goes up just for values outside the set, because && stops early for the valid
    // ones. The first bad value is kept for the failure message. Both variables belong to the
    // reading thread and need no lock.
    auto check = [&](const std::set<std::string>& valid, const std::string& value) {
        if (valid.count(value) == 0 && bad++ == 0)
            firstBad = value;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        const std::string domain = s->Domain();
        check(validDomains, domain);
        domainsSeen.insert(domain);
        check(validAddresses, s->ValidateAddress());
        check(validAddresses, s->MainPageAddress());
        check(validAddresses, s->RePassAddress());
        check(validTokens, s->SessionToken());
        check(validServers, s->ServerAddress());
        // Two separate getters may have a change of domain between them, so their results need not
        // match. A snapshot has to be consistent in itself: its validate and main page addresses
        // must begin with its own domain.
        const CSettings::AddressSnapshot snap = s->Snapshot();
        check(validTokens, snap.sessionToken);
        if (snap.web.validate.rfind(snap.domain, 0) != 0 || snap.web.mainPage.rfind(snap.domain, 0) != 0)
            ++mixedSnapshots;
        reads += 8;
    }
    stop = true;
    // The thread uses the settings object and the local variables by reference, so it must have
    // ended before they are destroyed.
    loginThread.join();

    EXPECT_EQ(bad, 0) << "first bad value: " << firstBad;
    EXPECT_EQ(mixedSnapshots, 0);
    EXPECT_GT(rotations.load(), 0);
    EXPECT_GT(reads, 0);
    EXPECT_GE(domainsSeen.size(), 2u); // the reads did overlap the rotation
}

// ---- pushed settings document

class PushedSettingsTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        // The local picture version is 5. The pushed version is compared with it, and it is the
        // version stamped into a pushed document, so the expected values of the tests below follow
        // from this number.
        m_local = Doc(Servers("Server", {"local"}) + "<Domain>http://d/</Domain>"
                      + "<UpdateBGPic Ver=\"5\">http://p/LoginBGV3.bmp</UpdateBGPic>");
        s = Loaded(m_local);
        InstallStarter();
    }
    void InstallStarter()
    {
        // The callbacks read the fixture's members when they are called, so a test can change
        // running or startResult without installing them again. In order they tell whether the
        // thread runs, start it, and stop it with a time limit in milliseconds.
        s->SetBackgroundPictureStarter({[this] { return running; },
                                        [this] {
                                            ++starts;
                                            return startResult;
                                        },
                                        [this](int32_t ms) { stops.push_back(ms); }});
    }
    // A null version leaves out the whole picture element, while an empty string gives one with an
    // empty Ver. The two cases take different paths but must both start nothing.
    std::string Pushed(const char* ver, const std::string& root = "Settings")
    {
        std::string pic = ver != nullptr
            ? std::string("<UpdateBGPic Ver=\"") + ver + "\">http://p/new.bmp</UpdateBGPic>"
            : std::string();
        return Doc(Servers("Server", {"pushed"}) + "<Domain>http://\xD0\xC2/</Domain>" + pic,
                   root);
    }
    std::string m_local;
    bool running = false;
    bool startResult = true;
    int starts = 0;
    std::vector<int32_t> stops;
    std::unique_ptr<CSettings> s; // last: its destructor reports to the members above
};

TEST_F(PushedSettingsTest, ADocumentThatIsNotGoodSettingsLeavesTheLocalFile)
{
    // Besides broken XML the list holds well-formed documents with another root or without
    // servers, most of them with a picture version of 9. That version must not start a picture
    // thread when the document itself is refused.
    const std::string rejected[] = {
        "",
        "not xml",
        "<Settings><Server>",
        Pushed("9", "Config"),
        Doc("<Domain>http://d/</Domain><UpdateBGPic Ver=\"9\">x</UpdateBGPic>"), // no servers
        Doc("<Server/><UpdateBGPic Ver=\"9\">x</UpdateBGPic>"),
    };
    for (const std::string& doc : rejected) {
        SCOPED_TRACE(doc);
        EXPECT_FALSE(s->ApplyServerSettings(doc));
        EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), m_local);
        // Also shows that a refused document leaves no partly written or temporary file in the
        // program folder.
        EXPECT_EQ(FilesIn(tmp.path()), std::vector<std::string>{"Settings.xml"});
    }
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(s->ServerPictureVersion(), "");
}

TEST_F(PushedSettingsTest, AGoodDocumentReplacesTheFileWithTheLocalPictureVersion)
{
    ASSERT_TRUE(s->ApplyServerSettings(Pushed("6", "SETTINGS")));
    const std::string written = ReadFile(tmp.File("Settings.xml"));
    SettingsFileData data;
    ASSERT_EQ(ParseSettingsDocument(written, &data), SettingsParseResult::Ok) << written;
    EXPECT_EQ(Hosts(data.server), std::vector<std::string>{"pushed:8000"});
    EXPECT_EQ(data.domain, std::vector<std::string>{"http://\xD0\xC2/"}); // GBK bytes as sent
    EXPECT_EQ(data.updateBGPic, "http://p/new.bmp");
    EXPECT_EQ(data.pictureVersion, "5"); // still the local one until the picture is fetched
    EXPECT_EQ(s->ServerPictureVersion(), "6");
    EXPECT_EQ(FilesIn(tmp.path()), std::vector<std::string>{"Settings.xml"});

    // Nothing in memory changes before the next start.
    EXPECT_EQ(Hosts(s->ServerList()), std::vector<std::string>{"local:8000"});
    // The version pushed with the document is held apart from the local one. ServerPictureVersion
    // already gives 6 while PictureVersion stays at 5.
    EXPECT_EQ(s->PictureVersion(), "5");
    EXPECT_EQ(s->UpdateBGPic(), "http://p/LoginBGV3.bmp");

    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(Logged("启动CUpdateBGThread线程成功！\n"));

    // The next start reads the pushed servers.
    CSettings next;
    ASSERT_TRUE(next.Load());
    EXPECT_EQ(Hosts(next.ServerList()), std::vector<std::string>{"pushed:8000"});
}

TEST_F(PushedSettingsTest, TheSameVersionRewritesTheFileButStartsNoPictureThread)
{
    // The pushed version equals the local 5, so there is no new picture to fetch. The servers may
    // still have changed, so the file is rewritten all the same.
    ASSERT_TRUE(s->ApplyServerSettings(Pushed("5")));
    SettingsFileData data;
    ASSERT_EQ(ParseSettingsDocument(ReadFile(tmp.File("Settings.xml")), &data),
              SettingsParseResult::Ok);
    EXPECT_EQ(Hosts(data.server), std::vector<std::string>{"pushed:8000"});
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(Logged("启动CUpdateBGThread线程成功！\n"));
    EXPECT_FALSE(Logged("启动CUpdateBGThread线程失败！\n"));
}

TEST_F(PushedSettingsTest, WhenThePictureThreadStarts)
{
    struct Case {
        const char* what;
        const char* ver; // nullptr: no UpdateBGPic
        bool installed, running, startResult;
        int starts;
        const char* line; // nullptr: neither line
    };
    // Versions are compared as text: "05" differs from "5" although the numbers are equal, and
    // starts the thread. A failed start still counts as one call and is logged, while a thread
    // that is already running is not started a second time.
    const Case cases[] = {
        {"new version", "6", true, false, true, 1, "启动CUpdateBGThread线程成功！\n"},
        {"start fails", "6", true, false, false, 1, "启动CUpdateBGThread线程失败！\n"},
        {"already running", "6", true, true, true, 0, nullptr},
        {"no picture thread installed (the headless client)", "6", false, false, true, 0, nullptr},
        {"empty version", "", true, false, true, 0, nullptr},
        {"no UpdateBGPic", nullptr, true, false, true, 0, nullptr},
        {"versions compare byte-wise", "05", true, false, true, 1, "启动CUpdateBGThread线程成功！\n"},
    };
    // All rows share one settings object. That works because applying a document leaves the local
    // version in memory at 5, so each row is compared with the same value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.clear();
        starts = 0;
        running = c.running;
        startResult = c.startResult;
        if (c.installed)
            InstallStarter();
        else
            s->SetBackgroundPictureStarter({});
        // The result tells whether the document was stored, not whether a picture thread started,
        // so it is true in every row, even where the start fails.
        EXPECT_TRUE(s->ApplyServerSettings(Pushed(c.ver)));
        EXPECT_EQ(starts, c.starts);
        for (const char* line : {"启动CUpdateBGThread线程成功！\n", "启动CUpdateBGThread线程失败！\n"})
            EXPECT_EQ(Logged(line), c.line != nullptr && std::string(c.line) == line) << line;
        EXPECT_EQ(Logged("Pushed login picture version 6 not fetched: this client shows no login picture."),
                  !c.installed);
    }
}

TEST_F(PushedSettingsTest, AFailedWriteIsReportedAndTheThreadIsStoppedAtTheEnd)
{
    {
        // The folder does not exist, so the document is accepted but cannot be stored. The
        // variable gets its old value back at the end of the block, before the local file is
        // checked.
        ScopedEnv gone{"QUORVEX_PROGRAM_DIR", tmp.path() + "/missing"};
        EXPECT_FALSE(s->ApplyServerSettings(Pushed("5")));
    }
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), m_local);
    // Destroying the settings object asks the picture thread to stop, with a limit of 3000 ms,
    // even though no thread was started in this test. The stop callback must therefore cope with a
    // thread that does not run.
    s.reset();
    EXPECT_EQ(stops, std::vector<int32_t>{3000});
}

TEST_F(PushedSettingsTest, TheUpdateBGPicThatIsStampedIsTheOneTheReaderTakes)
{
    // The reader searches forward from the last element it found, so with two UpdateBGPic
    // elements it may take the later one; the stamp must land on that one.
    const std::string servers = Servers("Server", {"pushed"});
    // In the first document version 7 stands in front of Server and is passed by. In the second
    // the reader finds WebMainUrl first and searches on from there, so 7 lies behind it. Both
    // times version 8 is taken, and the 7 must stay in the file untouched.
    const std::string docs[] = {
        Doc("<UpdateBGPic Ver=\"7\">http://p/a.bmp</UpdateBGPic>" + servers
            + "<UpdateBGPic Ver=\"8\">http://p/b.bmp</UpdateBGPic>"),
        Doc(servers + "<UpdateBGPic Ver=\"7\">http://p/a.bmp</UpdateBGPic><WebMainUrl>w</WebMainUrl>"
            + "<UpdateBGPic Ver=\"8\">http://p/b.bmp</UpdateBGPic>"),
    };
    for (const std::string& doc : docs) {
        SCOPED_TRACE(doc);
        starts = 0;
        ASSERT_TRUE(s->ApplyServerSettings(doc));
        EXPECT_EQ(s->ServerPictureVersion(), "8");
        EXPECT_EQ(starts, 1);
        SettingsFileData data;
        const std::string written = ReadFile(tmp.File("Settings.xml"));
        ASSERT_EQ(ParseSettingsDocument(written, &data), SettingsParseResult::Ok);
        EXPECT_EQ(data.updateBGPic, "http://p/b.bmp");
        EXPECT_EQ(data.pictureVersion, "5"); // the next start still fetches version 8
        EXPECT_NE(written.find("<UpdateBGPic Ver=\"7\">http://p/a.bmp"), std::string::npos);
    }
}

TEST_F(PushedSettingsTest, TheFileIsStoredAsSentExceptForThePictureVersion)
{
    // GBK text, a character reference, a comment, CR LF line ends and single quotes: all of it
    // is kept, so the next start reads what the server wrote.
    const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<!-- \xD6\xD0 -->\r\n"
                             "<Settings>\r\n" + Servers("Server", {"\xD6\xD0&#20013;"})
        + "<Domain>http://d/&#x4E2D;/</Domain>\r\n<UpdateBGPic  Path='x' Ver = '";
    // Head and tail meet at the value of Ver, the one place that may change: sent with 9, stored
    // with 5. Comparing the whole file also catches a changed space, quote or line end.
    const std::string tail = "' >http://p/n.bmp</UpdateBGPic><!-- end -->\r\n</Settings>\r\n";
    ASSERT_TRUE(s->ApplyServerSettings(head + "9" + tail));
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), head + "5" + tail);

    // Without a Ver attribute one is added; a version needing escapes reads back unchanged.
    WriteSettings(Doc(Servers("Server", {"local"}) + "<UpdateBGPic Ver=\"a&amp;b&quot;&lt;\">p</UpdateBGPic>"));
    CSettings local;
    ASSERT_TRUE(local.Load());
    ASSERT_EQ(local.PictureVersion(), "a&b\"<");
    // The pushed element has no Ver. The attribute is added directly behind the element's name,
    // with the local version escaped again, since a bare quote or < would break the document for
    // the next load.
    ASSERT_TRUE(local.ApplyServerSettings(Doc(Servers("Server", {"pushed"}) + "<UpdateBGPic>q</UpdateBGPic>")));
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")),
              Doc(Servers("Server", {"pushed"}) + "<UpdateBGPic Ver=\"a&amp;b&quot;&lt;\">q</UpdateBGPic>"));
    CSettings next;
    ASSERT_TRUE(next.Load());
    EXPECT_EQ(next.PictureVersion(), "a&b\"<");
}

TEST_F(PushedSettingsTest, AFetchedPictureRecordsItsVersionInTheFileAsItStands)
{
    // The picture thread fetches the pushed address; its version then goes into the file with
    // every other byte kept, the root in any case.
    const std::string head = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<settings>\r\n"
        + Servers("Server", {"\xD6\xD0"}) + "<UpdateBGPic Ver='";
    const std::string tail = "'>http://p/n.bmp</UpdateBGPic><!-- \xD6\xD0 -->\r\n</settings>\r\n";
    // The stored file gets the local version 5 first. Until a fetch has succeeded, a restart thus
    // still sees a version that differs from the pushed 9.
    ASSERT_TRUE(s->ApplyServerSettings(head + "9" + tail));
    EXPECT_EQ(s->ServerPictureAddress(), "http://p/n.bmp");
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), head + "5" + tail);
    // Called once the picture has been fetched. It changes the version both in the file, which
    // holds the pushed document by now, and in memory, so the two agree again.
    EXPECT_TRUE(s->RecordPictureVersion("9"));
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), head + "9" + tail);
    EXPECT_EQ(s->PictureVersion(), "9");

    // A file without the element is left alone.
    const std::string bare = Doc(Servers("Server", {"local"}));
    WriteSettings(bare);
    EXPECT_FALSE(s->RecordPictureVersion("10"));
    EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), bare);
}

TEST_F(PushedSettingsTest, HostileDocumentsAreRefusedWithALineAndTheLocalFileStays)
{
    const std::string servers = Servers("Server", {"pushed"});
    std::string deep;
    // The 100,000 pairs of tags take about 700,000 bytes, well below the file limit of 4,194,304,
    // so it is the depth that gets this document refused. The root counts as a level, hence the
    // 100001 in the expected line.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    std::string nest33, nest32;
    for (int i = 0; i < 31; ++i)
        nest32 += "<a>";
    // Taken while nest32 holds just its 31 opening tags. One more element inside them makes 32
    // levels, and the root makes 33, one over the limit, while nest32 itself comes to exactly 32.
    nest33 = nest32 + "<a></a>";
    for (int i = 0; i < 31; ++i) {
        nest32 += "</a>";
        nest33 += "</a>";
    }
    // The declaration alone is enough for a refusal, whatever its entities hold, so nothing gets
    // expanded.
    std::string lol = "<!DOCTYPE Settings [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        lol += "<!ENTITY l" + std::to_string(i) + " \"" + std::string(10, ' ') + "\">";
    lol += "]>";
    struct Case {
        const char* what;
        std::string doc;
        const char* line;
    };
    const Case cases[] = {
        {"over the file cap", Doc(servers + "<Domain>" + std::string(4u << 20, 'x') + "</Domain>"),
         "over the 4194304 a settings file may have."},
        {"100,000 deep", Doc(servers + deep), "its elements nest 100001 deep, over 32."},
        {"one level too deep", Doc(servers + nest33), "its elements nest 33 deep, over 32."},
        {"entities", "<?xml version=\"1.0\"?>" + lol + "<Settings>" + servers
                         + "<Domain>&l9;</Domain></Settings>",
         "it has a document type declaration (entities are not expanded)."},
        {"unmapped GBK pair", Doc(servers + "<Domain>http://\xF8\xD0/</Domain>"),
         "it is not valid gb2312 text."},
        {"lone lead byte", Doc(servers + "<Domain>http://\xD6/</Domain>"), "it is not valid gb2312 text."},
        {"bad UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Settings>" + servers
                          + "<Domain>\xC0\xAF</Domain></Settings>",
         "it is not valid UTF-8 text."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.clear();
        EXPECT_FALSE(s->ApplyServerSettings(c.doc));
        EXPECT_EQ(ReadFile(tmp.File("Settings.xml")), m_local);
        // Looks for the fixed beginning and the reason separately, so a line may carry more text
        // between the two.
        const bool logged = std::any_of(m_log.begin(), m_log.end(), [&](const std::string& l) {
            return l.rfind("Pushed settings document ignored: ", 0) == 0
                && l.find(c.line) != std::string::npos;
        });
        EXPECT_TRUE(logged) << (m_log.empty() ? std::string("no line") : m_log.back());
    }
    EXPECT_EQ(starts, 0);
    // 32 levels are still a settings document.
    EXPECT_TRUE(s->ApplyServerSettings(Doc(servers + nest32)));
}

// ---- the parser's number reading

TEST(SettingsFile, PortsReadAsAtoiWould)
{
    // Leading spaces and a sign are accepted, reading stops at the first character that is not a
    // digit, and text without digits gives 0. Values out of range stop at the limits of 32 bits:
    // 99999999999 gives 2147483647. The C standard leaves that case undefined for atoi itself. The
    // lowest value is written as a subtraction because 2147483648 does not fit an int.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"", 0},          {"8000", 8000},           {" 12ab", 12},
                 {"-3", -3},       {"+7", 7},                {"x9", 0},
                 {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimalInt32(c.text), c.value) << c.text;
}

} // namespace
