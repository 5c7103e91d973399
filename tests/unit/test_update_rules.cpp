#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QDateTime>

#include "platform/digest.h"
#include "platform/downloader.h"
#include "platform/signature.h"
#include "platform/terminal_text.h"
#include "test_paths.h"
#include "update/list_metadata.h"
#include "update/update_list.h"
#include "update/version_check.h"

TEST(UpdateVersion, ComparesSixteenBitPartsHighWordFirst)
{
    const VersionWords local = ParseVersionWords("4.0.0.0");
    struct Case {
        const char* published;
        bool newer;
    } cases[] = {
        {"4.0.0.1", true},
        {"4.0", false},          // read as 4.0.0.0
        {"3.99.0.0", false},
        {"4.0.1", true},
        {"5", true},
        {"4.70000.0.0", true},   // 70000 cut to 4464
        {"4.65536.0.0", false},  // cut to 0
        {"", false},
        {"x.y", false},
        {"4.0.0.0.9", false},    // a fifth part is not read
        {"3.65535.65535.65535", false},
        {"4.0.0.1beta", true},   // the leading digits of a part
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(ParseVersionWords(c.published), local), c.newer) << c.published;

    EXPECT_EQ(VersionText(ParseVersionWords("4.70000.0.0")), "4.4464.0.0");
    EXPECT_EQ(VersionText(ParseVersionWords("1.2.3.4")), "1.2.3.4");
    const VersionWords w = ParseVersionWords("1.2.3.4");
    EXPECT_EQ(w.high, 0x00010002u);
    EXPECT_EQ(w.low, 0x00030004u);
    // The low word decides only when the high words are equal, compared without sign.
    EXPECT_TRUE(IsNewerVersion({1, 0}, {0, 0xFFFFFFFFu}));
    EXPECT_TRUE(IsNewerVersion({0x80000000u, 0}, {0x7FFFFFFFu, 0}));
}

TEST(UpdateVersion, BusyPeriodDeferral)
{
    const QDateTime now(QDate(2024, 3, 12), QTime(10, 0, 0));
    const std::string yesterday = "2024-03-11";
    struct Case {
        const char* what;
        BusyRule rule;
        uint32_t draw;
        bool deferred;
    } cases[] = {
        {"rate 1: a draw modulo 1 is always 0", {yesterday, "2", "1", "09:00:00", "11:00:00"}, 7, false},
        {"rate 5, draw not a multiple", {yesterday, "2", "5", "09:00:00", "11:00:00"}, 7, true},
        {"rate 5, draw a multiple", {yesterday, "2", "5", "09:00:00", "11:00:00"}, 10, false},
        {"four days old", {"2024-03-08", "2", "5", "09:00:00", "11:00:00"}, 7, false},
        {"two days and ten hours old", {"2024-03-10", "2", "5", "09:00:00", "11:00:00"}, 7, true},
        {"three days and ten hours old", {"2024-03-09", "2", "5", "09:00:00", "11:00:00"}, 7, false},
        {"level 4", {yesterday, "4", "5", "09:00:00", "11:00:00"}, 7, false},
        {"level 3", {yesterday, "3", "5", "09:00:00", "11:00:00"}, 7, true},
        {"empty level reads 0", {yesterday, "", "5", "09:00:00", "11:00:00"}, 7, true},
        {"rate 0", {yesterday, "2", "0", "09:00:00", "11:00:00"}, 7, false},
        {"negative rate", {yesterday, "2", "-5", "09:00:00", "11:00:00"}, 7, false},
        {"empty rate", {yesterday, "2", "", "09:00:00", "11:00:00"}, 7, false},
        {"before the period", {yesterday, "2", "5", "10:00:01", "11:00:00"}, 7, false},
        {"after the period", {yesterday, "2", "5", "08:00:00", "09:59:59"}, 7, false},
        {"start included", {yesterday, "2", "5", "10:00:00", "11:00:00"}, 7, true},
        {"end included", {yesterday, "2", "5", "09:00:00", "10:00:00"}, 7, true},
        {"hour and minute only", {yesterday, "2", "5", "9:30", "10:30"}, 7, true},
        {"unreadable start", {yesterday, "2", "5", "nine", "11:00:00"}, 7, false},
        {"unreadable end", {yesterday, "2", "5", "09:00:00", "25:00:00"}, 7, false},
        {"empty times", {yesterday, "2", "5", "", ""}, 7, false},
        {"unreadable date", {"someday", "2", "5", "09:00:00", "11:00:00"}, 7, false},
        {"impossible date", {"2024-02-30", "2", "5", "09:00:00", "11:00:00"}, 7, false},
        {"slashes in the date", {"2024/3/11", "2", "5", "09:00:00", "11:00:00"}, 7, true},
        {"date with a time", {"2024-03-11 18:30:00", "2", "5", "09:00:00", "11:00:00"}, 7, true},
        {"a release dated tomorrow", {"2024-03-13", "2", "5", "09:00:00", "11:00:00"}, 7, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsBusyDeferred(c.rule, now, c.draw), c.deferred) << c.what;
}

TEST(UpdateList, ParsesItemsInOrderAndReadsMissingAttributesAsEmpty)
{
    UpdateList list;
    ASSERT_EQ(ParseUpdateList(R"(<?xml version="1.0" encoding="utf-8"?>
<UpdateItems Check="quorvex" Version="4.0.0.1" Date="2024-03-11" Level="2" Rate="5"
             BusyStart="09:00:00" BusyEnd="11:00:00">
  <UpdateItem Name="b.so" URL="http://h/b.so" MD="ABC"/>
  <Other Name="skipped"/>
  <UpdateItem Name="a.bin" URL="ftp://h/a.bin" MD="def" SHA256="123"/>
  <updateitem Name="case matters"/>
  <UpdateItem/>
</UpdateItems>)",
                              list),
              UpdateListParse::Ok);
    EXPECT_EQ(list.check, "quorvex");
    EXPECT_EQ(list.version, "4.0.0.1");
    EXPECT_EQ(list.level, "2");
    EXPECT_EQ(list.busyEnd, "11:00:00");
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[0].Name, "b.so");
    EXPECT_EQ(list.items[0].MD, "ABC");
    EXPECT_EQ(list.items[0].SHA256, "");
    EXPECT_EQ(list.items[1].URL, "ftp://h/a.bin");
    EXPECT_EQ(list.items[1].SHA256, "123");
    EXPECT_EQ(list.items[2].Name, "");
    EXPECT_EQ(list.items[2].URL, "");

    EXPECT_EQ(ParseUpdateList("<UpdateItems/>", list), UpdateListParse::Ok);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.check, "");
    EXPECT_EQ(ParseUpdateList("<UpdateItems>", list), UpdateListParse::NotXml);
    EXPECT_EQ(ParseUpdateList("", list), UpdateListParse::NotXml);
    EXPECT_EQ(ParseUpdateList("<List><UpdateItems/></List>", list), UpdateListParse::NoRoot);
    EXPECT_EQ(ParseUpdateList("<updateitems/>", list), UpdateListParse::NoRoot);
}

TEST(UpdateList, NameRules)
{
    const std::vector<std::string> reserved = {"Update.sh", "UpdateList.xml", "UpdateList.xml.sig"};
    for (const char* good : {"quorvex", "libqv.so.4", "数据.dat", "a b", "x-y", "a..b", ".hidden"})
        EXPECT_TRUE(IsPlainFileName(good, reserved)) << good;
    const std::string bad[] = {
        "", ".", "..", "-rf", "a/b", "a\\b", "a\"b", "a&b", "a|b", "a<b", "a>b", "a^b", "a%b",
        "a'b", "a`b", "a$b", std::string("a\nb"), std::string("a\rb"), std::string("a\tb"),
        std::string("a\x7F" "b"), std::string("a\0b", 3), "Update.sh", "UpdateList.xml",
        "UpdateList.xml.sig", std::string(256, 'n'),
    };
    for (const std::string& name : bad)
        EXPECT_FALSE(IsPlainFileName(name, reserved)) << TerminalSafe(name);
    EXPECT_EQ(TerminalSafe(std::string("a\nb")), "a\\x0ab");

    for (const char* inside : {"quorvex", "bin/quorvex", "数据/程序"})
        EXPECT_TRUE(IsInsideProgramFolderPath(inside)) << inside;
    for (const char* outside : {"", "/usr/bin/quorvex", "../quorvex", "bin/../../x", "./quorvex", "bin//x",
                                "bin/", "a\\b", "a\nb"})
        EXPECT_FALSE(IsInsideProgramFolderPath(outside)) << outside;

    EXPECT_EQ(LastPathPart("http://h/update/UpdateList.xml"), "UpdateList.xml");
    EXPECT_EQ(LastPathPart("UpdateList.xml"), "UpdateList.xml"); // no "/": the whole address
    EXPECT_EQ(LastPathPart("http://h/update/"), "");
}

TEST(UpdateCrypto, DigestsAndSignatures)
{
    EXPECT_EQ(DigestHex(Digest::Kind::Md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestHex(Digest::Kind::Md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestHex(Digest::Kind::Sha256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The digest of a file that cannot be opened is that of no data.
    EXPECT_EQ(FileDigestHex(Digest::Kind::Md5, "/nonexistent/file"), "d41d8cd98f00b204e9800998ecf8427e");
    TempDir dir;
    WriteFile(dir.File("f"), std::string(200000, 'q'));
    EXPECT_EQ(FileDigestHex(Digest::Kind::Md5, dir.File("f")),
              DigestHex(Digest::Kind::Md5, std::string(200000, 'q')));
    EXPECT_TRUE(HexEqualNoCase("900150983CD24FB0D6963F7D28E17F72", "900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(HexEqualNoCase("900150983cd24fb0d6963f7d28e17f7", "900150983cd24fb0d6963f7d28e17f72"));

    EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
    EXPECT_EQ(DecodeBase64(" aGk=\n"), "hi");
    for (const char* bad : {"", "aGVsbG8", "aGV=bG8=", "a*Vs", "====", "aGk=aGk="})
        EXPECT_FALSE(DecodeBase64(bad).has_value()) << bad;

    // RFC 8032, section 7.1, tests 1 and 2.
    const char* key1 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    const char* sig1 = "5VZDAMNgrHKQhuLMgG6CioSHfx645dl02HPgZSJJAVVfuIIVkKM7rMYeOXAc+bRr0lv18FlbviRlUUFDjnoQCw==";
    const char* key2 = "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
    const char* sig2 = "kqAJqfDUyrhyDoILX2QlQKKye1QWUD+Ps3YiI+vbadoIWsHkPhWZbkWPNhPQ8R2MOHsurrQwKu6wDSkWErsMAA==";
    EXPECT_TRUE(VerifyEd25519(key1, "", sig1));
    EXPECT_TRUE(VerifyEd25519(key2, "\x72", sig2));
    EXPECT_FALSE(VerifyEd25519(key2, "\x73", sig2));  // another message
    EXPECT_FALSE(VerifyEd25519(key1, "\x72", sig2));  // another key
    EXPECT_FALSE(VerifyEd25519(key2, "\x72", sig1));  // another signature
    EXPECT_FALSE(VerifyEd25519(key2, "\x72", ""));
    EXPECT_FALSE(VerifyEd25519(key2, "\x72", "not base64"));
    EXPECT_FALSE(VerifyEd25519("", "\x72", sig2));
    EXPECT_FALSE(VerifyEd25519("aGk=", "\x72", sig2)); // a key of the wrong length
}

TEST(UpdateCrypto, AddressesInLogLinesLoseTheirPassword)
{
    EXPECT_EQ(RedactUrl("ftp://user:secret@host:21/path/f"), "ftp://user:***@host:21/path/f");
    EXPECT_EQ(RedactUrl("ftp://user@host/f"), "ftp://user@host/f");
    EXPECT_EQ(RedactUrl("http://host:80/a@b"), "http://host:80/a@b");
    EXPECT_EQ(RedactUrl("http://a:b@c@host/x"), "http://a:***@host/x");
    EXPECT_EQ(RedactUrl("no address"), "no address");
}

// The signed fields are read in exactly one form; anything else is absent, so the list is refused.
TEST(UpdateList, SignedFieldsTakeOneFormOnly)
{
    EXPECT_EQ(ParseExpiresUtc("2026-12-24T08:00:00Z"), 1798099200);
    EXPECT_EQ(ParseExpiresUtc("0005-02-28T23:59:59Z"), -62004268801);
    for (const char* bad : {"", "2026-12-24", "2026-12-24T08:00:00", "2026-12-24T08:00:00+00:00", "2026-12-24 08:00:00Z",
                            "Z026-12-24T08:00:00Z", "-026-12-24T08:00:00Z", "0000-01-01T00:00:00Z", "2026-02-29T00:00:00Z",
                            "2026-12-24T24:00:00Z", "2026-12-24T08:00:60Z", "2026-1-024T08:00:00Z", " 2026-12-24T08:00:00Z"})
        EXPECT_FALSE(ParseExpiresUtc(bad).has_value()) << bad;

    EXPECT_EQ(ParseSerial("0"), 0u);
    EXPECT_EQ(ParseSerial("9007199254740992"), uint64_t(1) << 53);
    EXPECT_EQ(ParseSignedSize("200000"), 200000);
    EXPECT_EQ(ParseSignedSize("1125899906842624"), int64_t(1) << 50);
    for (const char* bad : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "9007199254740993", "99999999999999999999999"}) {
        EXPECT_FALSE(ParseSerial(bad).has_value()) << bad;
        EXPECT_FALSE(ParseSignedSize(bad).has_value()) << bad;
    }
    EXPECT_FALSE(ParseSignedSize("1125899906842625").has_value());
    EXPECT_TRUE(IsSha256Hex(std::string(32, 'a') + std::string(32, 'F')));
    EXPECT_FALSE(IsSha256Hex(std::string(63, 'a')));
    EXPECT_FALSE(IsSha256Hex(std::string(63, 'a') + "g"));
    // Each transfer's deadline: a base and the size at the floor rate.
    EXPECT_EQ(TransferDeadlineMs(0, 60000, 65536), 60000);
    EXPECT_EQ(TransferDeadlineMs(65536 * 10, 60000, 65536), 70000);
    EXPECT_EQ(TransferDeadlineMs(4096, 2000, 65536), 2062);
}
