/*
 * Pushes altered settings documents from a demo service into the settings object and checks what
 * the background refresh leaves in the program folder. Each push changes the picture address and
 * version; the refresh then works on its own, so the tests wait for its finishing line in the
 * diagnostic log before they read the picture or the recorded version. The last test needs no
 * service and gives bytes and names straight to the two checks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/settings.h"
#include "demo_server_fixture.h"
#include "diag_capture.h"
#include "platform/xml_cursor.h"
#include "test_paths.h"
#include "update/update_bg_thread.h"

namespace {

// The Ver of UpdateBGPic in the program folder's Settings.xml.
std::string FileVersion(const std::string& dir)
{
    XmlCursor xml;
    // The first FindElem lands on the root; IntoElem then makes the next one search the root's
    // children.
    if (!xml.SetDoc(ReadFile(dir + "/Settings.xml")) || !xml.FindElem())
        return "?";
    xml.IntoElem();
    return xml.FindElem("UpdateBGPic") ? xml.GetAttrib("Ver") : "?";
}

// The service's settings document with another picture address and version.
std::string PushedDocument(const std::string& dir, const std::string& address, const std::string& version)
{
    std::string doc = ReadFile(dir + "/Settings.xml");
    const size_t start = doc.find("<UpdateBGPic");
    const size_t end = doc.find("</UpdateBGPic>");
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    // EXPECT does not leave the function, and replace would throw on a start of npos.
    if (start == std::string::npos || end == std::string::npos)
        return doc;
    // The replaced span stops before the closing tag, which stays and closes the new element. The
    // address goes in unescaped.
    return doc.replace(start, end - start, "<UpdateBGPic Ver=\"" + version + "\">" + address);
}

bool WaitFor(const DiagCapture& log, const char* line, int ms)
{
    // Counts time slept, not time passed, so 20000 ms means 1000 looks and can last somewhat
    // longer.
    for (int waited = 0; waited < ms; waited += 20) {
        if (log.Has(line))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

// A pushed new picture version: only a whole, readable bitmap under a plain "*.bmp" name
// replaces the picture, and only then is the new version recorded.
TEST(UpdateBackground, ANewVersionBringsTheNewPictureOnlyWhenItIsABitmap)
{
    DemoServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string dir = server.ProgramDir();
    ScopedEnv env("QUORVEX_PROGRAM_DIR", dir);
    TempDir elsewhere;
    // The name is acceptable here, so only the content can get this file refused.
    WriteFile(elsewhere.File("LoginBGV3.bmp"), "<html>not a picture</html>");
    const std::string oldPicture = "BM old picture kept as it was";

    struct Case {
        const char* what;
        std::string address;
        bool replaced;
    };
    const std::string pic = server.Domain() + "Nuvaro/pic/";
    const Case cases[] = {
        {"missing (404)", pic + "missing/LoginBGV3.bmp", false},
        {"not a bitmap", "file://" + elsewhere.File("LoginBGV3.bmp"), false},
        {"not a picture name", server.Domain() + "Nuvaro/pic/LoginBGV3.bmp/../Settings.xml", false},
        {"hidden name", pic + ".bmp", false},
        {"the picture", pic + "LoginBGV3.bmp", true},
    };
    int version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir + "/LoginBGV3.bmp", oldPicture);
        CSettings settings;
        ASSERT_TRUE(settings.Load());
        InstallBackgroundPictureRefresh(settings);
        const std::string before = settings.PictureVersion();
        // Gives 102 for the first case up to 106 for the last, so no case repeats a version.
        const std::string next = std::to_string(++version + 100);
        DiagCapture log;
        ASSERT_TRUE(settings.ApplyServerSettings(PushedDocument(dir, c.address, next)));
        // This line comes after refusals too: it marks the end of the work, not success.
        ASSERT_TRUE(WaitFor(log, "CUpdateBGThread已完成。", 20000)) << log.All();
        const std::string now = ReadFile(dir + "/LoginBGV3.bmp");
        if (c.replaced) {
            EXPECT_TRUE(LooksLikeBmp(now));
            EXPECT_EQ(FileVersion(dir), next);
            EXPECT_EQ(settings.PictureVersion(), next);
        } else {
            EXPECT_EQ(now, oldPicture);
            EXPECT_EQ(FileVersion(dir), before);
            EXPECT_EQ(settings.PictureVersion(), before);
        }
        EXPECT_EQ(ReadFile(dir + "/.LoginBGV3.bmp.download"), "");
    }
}

// The work still runs to its finishing line, but version 77 must not reach the file.
TEST(UpdateBackground, AnEmptyAddressFetchesNothing)
{
    DemoServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ScopedEnv env("QUORVEX_PROGRAM_DIR", server.ProgramDir());
    CSettings settings;
    ASSERT_TRUE(settings.Load());
    InstallBackgroundPictureRefresh(settings);
    DiagCapture log;
    ASSERT_TRUE(settings.ApplyServerSettings(PushedDocument(server.ProgramDir(), "", "77")));
    ASSERT_TRUE(WaitFor(log, "CUpdateBGThread已完成。", 20000)) << log.All();
    EXPECT_TRUE(log.Has("背景图片网址为空！"));
    EXPECT_NE(FileVersion(server.ProgramDir()), "77");
}

TEST(UpdateBackground, BitmapCheck)
{
    // A 14-byte file header and a 40-byte info header make 54; the 12 bytes after them are 2 x 2
    // pixels of 3 bytes, without row padding. Fields are little-endian, so setting the low byte is
    // enough.
    std::string good(54 + 12, '\0');
    good[0] = 'B';
    good[1] = 'M';
    good[10] = 54;
    good[14] = 40;
    good[18] = 2;
    good[22] = 2;
    good[28] = 24;
    EXPECT_TRUE(LooksLikeBmp(good));
    // The pixel offset, 54, now equals the length, leaving no pixel data.
    std::string noPixels = good.substr(0, 54);
    EXPECT_FALSE(LooksLikeBmp(noPixels));
    std::string badDepth = good;
    badDepth[28] = 7;
    EXPECT_FALSE(LooksLikeBmp(badDepth));
    EXPECT_FALSE(LooksLikeBmp("GIF89a......................"));
    EXPECT_TRUE(IsAcceptablePictureName("LoginBGV3.bmp"));
    EXPECT_TRUE(IsAcceptablePictureName("新 背景.BMP"));
    // Covers a wrong or non-final extension, a leading dot or dash, a slash and a quote.
    for (const char* bad : {"Settings.xml", "..bmp", ".bmp", "a/b.bmp", "x.bmp.sh", "-x.bmp", "a'b.bmp"})
        EXPECT_FALSE(IsAcceptablePictureName(bad)) << bad;
}
