#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <iconv.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QThread>

#include "app/messages.h"
#include "platform/diag_log.h"
#include "platform/file_io.h"
#include "platform/gbk.h"
#include "platform/program_folder.h"
#include "platform/user_store.h"
#include "platform/version_block.h"
#include "platform/xml_cursor.h"
#include "test_paths.h"

// ---- GBK

TEST(Gbk, RoundTripsChineseAndAscii)
{
    const std::string utf8 = "中国平安 *ST海龙 ABC123";
    const std::string gbk = Utf8ToGbk(utf8);
    EXPECT_EQ(gbk.substr(0, 4), "\xD6\xD0\xB9\xFA"); // 中国
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkToUtf16(gbk), u"中国平安 *ST海龙 ABC123");
    EXPECT_EQ(Utf16ToUtf8(u"万科Ａ"), "万科Ａ");
}

TEST(Gbk, InvalidBytesAreReplacedNotFatal)
{
    struct Case {
        std::string gbk;
        std::string utf8;
    } cases[] = {
        {"\xFF", "\xEF\xBF\xBD"},                 // never a lead byte
        {"A\xD6", "A\xEF\xBF\xBD"},                // lead byte at the end
        {"\xD6\xD0\xFF" "B", "中\xEF\xBF\xBD" "B"}, // bad byte between good ones
        {std::string("\0a", 2), std::string("\0a", 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    // UTF-8 that is broken, or a character GBK lacks, becomes one '?' each.
    EXPECT_EQ(Utf8ToGbk("a\xE4\xB8"), "a?");
    EXPECT_EQ(Utf8ToGbk("x😀y"), "x?y");
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), std::u16string(u"\uFFFD\uFFFD"));
}

namespace {

// GBK to UTF-8 the plain way, with iconv over the whole text: U+FFFD for a byte where iconv
// finds no character (or an incomplete one at the end), then on with the next byte.
std::string GbkToUtf8ByIconv(std::string_view gbk)
{
    static const iconv_t cd = iconv_open("UTF-8", "CP936");
    std::string out;
    char* src = const_cast<char*>(gbk.data());
    size_t srcLeft = gbk.size();
    while (srcLeft > 0) {
        char buf[256];
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        const int error = errno;
        out.append(buf, dst);
        if (r == static_cast<size_t>(-1) && error != E2BIG) {
            out += "\xEF\xBF\xBD";
            ++src;
            --srcLeft;
        }
    }
    return out;
}

} // namespace

TEST(Gbk, DecodingGivesExactlyWhatIconvGivesForAnyBytes)
{
    std::vector<std::string> texts;
    for (int a = 0; a < 256; ++a) {
        texts.push_back(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
    std::mt19937 random(936);
    const std::string names = Utf8ToGbk("浦发银行白云机场万科Ａ中国平安*ST海龙 ＡＢＣ１２３€");
    for (int i = 0; i < 20000; ++i) {
        std::string t(random() % 24, '\0');
        for (char& c : t) {
            switch (random() % 3) {
            case 0: c = static_cast<char>(random()); break;
            case 1: c = static_cast<char>(0x80 | random()); break;
            default: c = names[random() % names.size()]; break;
            }
        }
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        const std::string expected = GbkToUtf8ByIconv(t);
        ASSERT_EQ(GbkToUtf8(t), expected) << ::testing::PrintToString(t);
        ASSERT_EQ(GbkToUtf16(t), Utf8ToUtf16(expected)) << ::testing::PrintToString(t);
    }
}

// ---- per-user store

class UserStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv xdg{"XDG_CONFIG_HOME", tmp.path()};
};

TEST_F(UserStoreTest, TypedValuesReadBackAndWrongTypesReadAbsent)
{
    UserStore store;
    EXPECT_EQ(store.Folder(), tmp.path() + "/Talvenor/Quorvex");
    EXPECT_FALSE(store.GetDword("ExitFlag"));
    ASSERT_TRUE(store.SetDword("ExitFlag", 0xFFFFFFFEu));
    ASSERT_TRUE(store.SetString("RegName", "user\xD6\xD0"));
    ASSERT_TRUE(store.SetBinary("Pass", std::string("\0\x01\xFF\n=", 5)));

    UserStore other; // a second reader sees the writes
    EXPECT_EQ(other.GetDword("ExitFlag"), 0xFFFFFFFEu);
    EXPECT_EQ(other.GetString("RegName"), "user\xD6\xD0");
    EXPECT_EQ(other.GetBinary("Pass"), std::string("\0\x01\xFF\n=", 5));
    EXPECT_FALSE(other.GetString("ExitFlag"));
    EXPECT_FALSE(other.GetDword("RegName"));
    EXPECT_FALSE(other.GetDword("Missing"));

    ASSERT_TRUE(store.Remove("RegName"));
    EXPECT_FALSE(other.GetString("RegName"));
    EXPECT_EQ(other.GetDword("ExitFlag"), 0xFFFFFFFEu);
}

TEST_F(UserStoreTest, FileIsOwnerOnlyInOwnerOnlyFolder)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("UseProxy", 1));
    struct stat st {};
    ASSERT_EQ(stat(store.FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(store.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UserStoreTest, DamagedFilesReadAbsentAndAreKeptAside)
{
    UserStore store;
    ASSERT_TRUE(store.SetDword("A", 7));
    const std::string damaged[] = {
        "",
        "garbage",
        "QVSTORE 1\n1 41 07000000\n1 zz 00\n", // one good line, one bad
        "QVSTORE 1\n1 41 0700\n",              // number of the wrong width
        std::string(UserStore::kMaxFileBytes + 10, 'x'),
    };
    for (const auto& text : damaged) {
        WriteFile(store.FilePath(), text);
        auto a = store.GetDword("A");
        if (text.find("07000000") != std::string::npos) {
            EXPECT_EQ(a, 7u);
        } else {
            EXPECT_FALSE(a);
        }
        ASSERT_TRUE(store.SetDword("B", 2)) << text.substr(0, 20);
        EXPECT_EQ(store.GetDword("B"), 2u);
        if (!text.empty()) {
            EXPECT_EQ(ReadFile(store.FilePath() + ".bad"), text);
        }
    }
}

// ---- XML cursor

TEST(XmlCursor, SearchesForwardOnly)
{
    XmlCursor x;
    ASSERT_TRUE(x.SetDoc("<settings><Domain>d1/</Domain><Server><Item Port=\"80\">a</Item>"
                         "<Item>b</Item></Server><Domain>d2/</Domain></settings>"));
    ASSERT_TRUE(x.FindElem());
    EXPECT_TRUE(EqualsNoCase(x.GetTagName(), "Settings"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("Server"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("Item"));
    EXPECT_EQ(x.GetData(), "a");
    EXPECT_EQ(x.GetAttrib("Port"), "80");
    ASSERT_TRUE(x.FindElem("Item"));
    EXPECT_EQ(x.GetData(), "b");
    EXPECT_FALSE(x.HasAttrib("Port"));
    EXPECT_FALSE(x.FindElem("Item"));
    ASSERT_TRUE(x.OutOfElem());
    EXPECT_EQ(x.GetTagName(), "Server");
    // The first Domain stands before Server and is not seen any more.
    ASSERT_TRUE(x.FindElem("Domain"));
    EXPECT_EQ(x.GetData(), "d2/");
    EXPECT_FALSE(x.FindElem("Domain"));
    x.ResetMainPos();
    ASSERT_TRUE(x.FindElem("Domain"));
    EXPECT_EQ(x.GetData(), "d1/");
}

TEST(XmlCursor, ChildSearchAndGbkBytesPassThrough)
{
    const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?>"
                            "<html><body><p>x</p><div>\xD6\xD0\xB9\xFA</div><div>2</div></body></html>";
    XmlCursor x;
    ASSERT_TRUE(x.SetDoc(doc));
    ASSERT_TRUE(x.FindElem("html"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.FindElem("body"));
    ASSERT_TRUE(x.FindChildElem("div"));
    EXPECT_EQ(x.GetChildData(), "\xD6\xD0\xB9\xFA");
    EXPECT_NE(x.GetDoc().find("\xD6\xD0\xB9\xFA"), std::string::npos);
    EXPECT_NE(x.GetDoc().find("gb2312"), std::string::npos);
}

TEST(XmlCursor, RejectsBrokenDocumentsAndWrites)
{
    XmlCursor x;
    for (const char* bad : {"", "<a>", "<a></b>", "text only", "<a/><b/>"})
        EXPECT_FALSE(x.SetDoc(bad)) << bad;
    x.NewDoc();
    ASSERT_TRUE(x.AddElem("Settings"));
    ASSERT_TRUE(x.AddChildElem("UpdateBGPic", "http://h/p.bmp"));
    ASSERT_TRUE(x.IntoElem());
    ASSERT_TRUE(x.SetAttrib("Ver", "3"));
    XmlCursor y;
    ASSERT_TRUE(y.SetDoc(x.GetDoc()));
    ASSERT_TRUE(y.FindElem("Settings"));
    ASSERT_TRUE(y.IntoElem());
    ASSERT_TRUE(y.FindElem("UpdateBGPic"));
    EXPECT_EQ(y.GetAttrib("Ver"), "3");
    EXPECT_EQ(y.GetData(), "http://h/p.bmp");
}

// ---- files, program folder, version block

TEST(FileIo, AtomicWriteReplacesAndReadIsLimited)
{
    TempDir tmp;
    const std::string f = tmp.File("a.txt");
    ASSERT_TRUE(WriteFileAtomically(f, "one", 0600));
    ASSERT_TRUE(WriteFileAtomically(f, "two", 0600));
    EXPECT_EQ(ReadFileLimited(f, 10), "two");
    EXPECT_FALSE(ReadFileLimited(f, 2));
    EXPECT_FALSE(ReadFileLimited(tmp.File("missing"), 10));
    EXPECT_FALSE(WriteFileAtomically(tmp.File("no/such/dir/x"), "x"));
}

TEST(ProgramFolder, EnvironmentOverridesExecutableFolder)
{
    {
        ScopedEnv env("QUORVEX_PROGRAM_DIR", "/tmp/qv-prog/");
        EXPECT_EQ(ProgramFolder(), "/tmp/qv-prog");
        EXPECT_EQ(ProgramFile("Settings.xml"), "/tmp/qv-prog/Settings.xml");
    }
    ScopedEnv env("QUORVEX_PROGRAM_DIR", "");
    EXPECT_EQ(ProgramFolder() + "/" + std::string(::testing::internal::GetArgvs()[0]).substr(
                  std::string(::testing::internal::GetArgvs()[0]).rfind('/') + 1),
              ExecutablePath());
}

TEST(VersionBlock, EmbeddedBlockReadsBackFromTheFile)
{
    VersionInfo own = OwnVersionInfo();
    EXPECT_EQ(own.fileVersion, "4, 0, 0, 0");
    EXPECT_EQ(own.privateBuild, "0");
    EXPECT_EQ(own.FileVersionDotted(), "4.0.0.0");
    EXPECT_EQ(own.fixed.signature, kFixedVersionSignature);
    EXPECT_EQ(own.fixed.productVersionMS, 0x00040000u);
    EXPECT_EQ(BuildNumberOf(own), 0);

    auto read = ReadVersionInfo(ExecutablePath());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fileVersion, own.fileVersion);
    EXPECT_EQ(0, std::memcmp(&read->fixed, &own.fixed, sizeof own.fixed));

    TempDir tmp;
    WriteFile(tmp.File("not-elf"), "hello");
    WriteFile(tmp.File("truncated"), ReadFile(ExecutablePath()).substr(0, 100));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("not-elf")));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("truncated")));
    EXPECT_FALSE(ReadVersionInfo(tmp.File("missing")));

    VersionInfo v;
    for (auto [text, n] : {std::pair{"12", 12}, {"x", 0}, {"", 0}, {"99999999999", 0}}) {
        v.privateBuild = text;
        EXPECT_EQ(BuildNumberOf(v), n) << text;
    }
}

// ---- posted messages

namespace {
class Recorder : public MessageReceiver {
public:
    std::vector<std::tuple<uint32_t, uintptr_t, intptr_t, QByteArray, QThread*>> got;

protected:
    void OnMessage(const PostedMessage& m) override
    {
        got.emplace_back(m.id(), m.wParam(), m.lParam(), m.payload(), QThread::currentThread());
    }
};
} // namespace

TEST(Messages, PostedFromAnotherThreadArriveInOrderOnTheReceiversThread)
{
    EXPECT_EQ(WMU_LINK_STATUS, 0x464u);
    EXPECT_EQ(WMU_TRAY_START_BLANK, 0x4CAu);
    EXPECT_EQ(WMU_BROWSER_CLOSED, 0x46Au);
    Recorder r;
    std::thread t([&] {
        PostMessage(&r, WMU_LINK_STATUS, 4, 1, QByteArray("reason"));
        PostMessage(&r, WMU_INDEX_SH);
    });
    t.join();
    EXPECT_FALSE(PostMessage(nullptr, WMU_INDEX_SZ));
    QCoreApplication::sendPostedEvents(&r);
    ASSERT_EQ(r.got.size(), 2u);
    EXPECT_EQ(std::get<0>(r.got[0]), WMU_LINK_STATUS);
    EXPECT_EQ(std::get<1>(r.got[0]), 4u);
    EXPECT_EQ(std::get<3>(r.got[0]), QByteArray("reason"));
    EXPECT_EQ(std::get<4>(r.got[0]), QThread::currentThread());
    EXPECT_EQ(std::get<0>(r.got[1]), WMU_INDEX_SH);
}

TEST(DiagLog, SilentUnlessEnabledAndCapturable)
{
    std::vector<std::string> lines;
    SetDiagLogSink([&](std::string_view l) { lines.emplace_back(l); });
    DiagLogf("datatype:%d", 11);
    SetDiagLogSink({});
    DiagLog("not captured");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "datatype:11");
}
