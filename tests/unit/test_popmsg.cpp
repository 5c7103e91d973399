// Pop-up message documents, the rules of the pop-up window that need no widget, the manager
// with stand-in pop-ups, the headless client's line and the choice of window system.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "app/headless_popups.h"
#include "config/bound_programs.h"
#include "config/settings_file.h"
#include "link_peer.h"
#include "platform/diag_log.h"
#include "platform/display_session.h"
#include "platform/gbk.h"
#include "popup/pop_msg_manager.h"
#include "popup/pop_msg_parser.h"
#include "popup/pop_msg_rules.h"
#include "update/update_list.h"

namespace {

// The readers under test hand out text as GBK bytes, while the literals here are UTF-8. Inputs and
// expected values with Chinese text go through this, otherwise a byte-for-byte comparison would
// fail on text that looks the same.
std::string G(const char* utf8)
{
    return Utf8ToGbk(utf8);
}

// Collects the diagnostic lines written while it lives.
class DiagLines {
public:
    // The sink captures this object, so it has to be taken down before the members it writes to
    // are gone; the destructor does that. It leaves an empty sink and does not restore an earlier
    // one, so two of these must not overlap.
    DiagLines()
    {
        SetDiagLogSink([this](std::string_view line) {
            // Lines can arrive from another thread: the link-thread test has documents rejected
            // over there while this object lives in the main thread.
            std::lock_guard g(m_lock);
            // Stored as an owned string, since a string_view is tied to the writer's buffer.
            m_lines.emplace_back(line);
        });
    }
    ~DiagLines() { SetDiagLogSink({}); }
    int Count(std::string_view prefix)
    {
        std::lock_guard g(m_lock);
        int n = 0;
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // starts-with check. Text after the prefix, such as details of the failure, does not
        // influence the count.
        for (const std::string& l : m_lines)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// ---- documents -----------------------------------------------------------------------------

// Items as "title|content|forMoreText|forMoreUrl|links|autoClose|timer", links as "text>url;".
std::string Summary(const PopMsgItem& it)
{
    std::string links;
    // Each link is closed by ';' even when its address is empty, so a Link without Url still shows
    // up, as "乙>;", and is not mistaken for a missing one.
    for (const PopMsgLinks::View l : it.OtherLinks)
        links.append(l.Text).append(">").append(l.Url).append(";");
    // Both numbers are printed as parsed, before the auto-close rule is applied. An absent
    // AutoClose therefore reads "0|0", and a negative timer stays visible as "-5".
    return it.Title + "|" + it.Content + "|" + it.ForMore.Text + "|" + it.ForMore.Url + "|" + links + "|"
        + std::to_string(it.AutoClose) + "|" + std::to_string(it.Timer);
}

// A row with accepted set to false has an empty items list, because a rejected document must add
// nothing, not even the items that were complete before the bad one.
struct DocCase {
    const char* name;
    std::string document;
    bool accepted;
    std::vector<std::string> items; // summaries
};

// Pins down the order rule of the item parser: the search for each element goes on from the last
// one found, and an element that is not found does not move that position. With Title, Content,
// AutoClose, ForMore in the document, ForMore is found first and AutoClose, now behind it, reads
// as 0. Without ForMore the same AutoClose is found.
TEST(PopMsgDocument, TableOfDocuments)
{
    // Besides the usual elements this holds an unknown element inside the item, a foreign element
    // between two links and a link without an address. None of them may disturb what is read
    // around it. The "@#$" stays in Content, since splitting is left to the window's rules.
    const std::string full =
        G("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n<PopMsg>\n"
          "  <Item><Title>到价提醒</Title><Content>浦发银行@#$最新价 9.87 元</Content>"
          "<ForMore Url=\"Nuvaro/Track3/Stock.aspx?code=600000\">详情</ForMore>"
          "<OtherLink><Link Url=\"a.aspx\">甲</Link><Other/><Link>乙</Link></OtherLink>"
          "<AutoClose Timer=\"5000\">1</AutoClose><Unknown>x</Unknown></Item>\n"
          "  <Item><Title>系统通知</Title><Content>维护</Content></Item>\n"
          "</PopMsg>\n");
    // Expected items use the layout of Summary. The numeric rows show the prefix reading at work:
    // " 250ms" gives 250, "yes" gives 0, and 99999999999 is held at 2147483647. In the last row
    // Content ends with its CDATA section, so the "c &lt;" after it is dropped.
    const std::vector<DocCase> cases = {
        {"two items with every element", full, true,
         {G("到价提醒|浦发银行@#$最新价 9.87 元|详情|Nuvaro/Track3/Stock.aspx?code=600000|甲>a.aspx;乙>;|1|5000"),
          G("系统通知|维护||||0|0")}},
        {"root in lower case", "<popmsg><Item><Title>t</Title><Content>c</Content></Item></popmsg>", true,
         {"t|c||||0|0"}},
        {"root in mixed case", "<POPmsg/>", true, {}},
        {"root without items", "<PopMsg>\n</PopMsg>", true, {}},
        {"items under another element are not items", "<PopMsg><Box><Item><Title>t</Title><Content>c</Content></Item></Box></PopMsg>",
         true, {}},
        {"another root", "<Messages><Item><Title>t</Title><Content>c</Content></Item></Messages>", false, {}},
        {"not well-formed", "<PopMsg><Item><Title>t</Title><Content>c</Item></PopMsg>", false, {}},
        {"two roots", "<PopMsg/><PopMsg/>", false, {}},
        {"a declaration closed by \"/>\" makes its \"?>\" end a later tag only for the parser",
         "<?xml /> <PopMsg ?>", false, {}},
        {"\"/>\" inside a declaration's value is only text",
         "<?xml version=\"/>\"?><PopMsg><Item><Title>a</Title><Content>b</Content></Item></PopMsg>", true,
         {"a|b||||0|0"}},
        {"empty payload", "", false, {}},
        {"text only", "PopMsg", false, {}},
        {"second item without Content rejects the first too",
         "<PopMsg><Item><Title>a</Title><Content>b</Content></Item><Item><Title>c</Title></Item></PopMsg>", false, {}},
        {"item without Title", "<PopMsg><Item><Content>b</Content></Item></PopMsg>", false, {}},
        {"Title after Content is not seen", "<PopMsg><Item><Content>b</Content><Title>a</Title></Item></PopMsg>", false, {}},
        {"Content is searched after the first Title",
         "<PopMsg><Item><Content>x</Content><Title>a</Title><Title>z</Title><Content>b</Content></Item></PopMsg>",
         true, {"a|b||||0|0"}},
        {"a document type declaration is allowed, its entities are not expanded",
         "<!DOCTYPE PopMsg [<!ENTITY e \"boom\">]><PopMsg><Item><Title>a</Title><Content>b</Content></Item></PopMsg>",
         true, {"a|b||||0|0"}},
        {"element names keep their case", "<PopMsg><Item><title>a</title><Content>b</Content></Item></PopMsg>", false, {}},
        {"AutoClose before ForMore is lost",
         "<PopMsg><Item><Title>a</Title><Content>b</Content><AutoClose Timer=\"9\">1</AutoClose>"
         "<ForMore Url=\"u\">m</ForMore></Item></PopMsg>",
         true, {"a|b|m|u||0|0"}},
        {"a missing ForMore hides nothing after it",
         "<PopMsg><Item><Title>a</Title><Content>b</Content><AutoClose Timer=\"2000\">1</AutoClose></Item></PopMsg>",
         true, {"a|b||||1|2000"}},
        {"OtherLink before ForMore is lost",
         "<PopMsg><Item><Title>a</Title><Content>b</Content><OtherLink><Link Url=\"x\">l</Link></OtherLink>"
         "<ForMore Url=\"u\">m</ForMore></Item></PopMsg>",
         true, {"a|b|m|u||0|0"}},
        {"AutoClose forms", "<PopMsg>"
         "<Item><Title>1</Title><Content/><AutoClose Timer=\" 250ms\">  12abc</AutoClose></Item>"
         "<Item><Title>2</Title><Content/><AutoClose>-3</AutoClose></Item>"
         "<Item><Title>3</Title><Content/><AutoClose Timer=\"-5\">yes</AutoClose></Item>"
         "<Item><Title>4</Title><Content/><AutoClose Timer=\"99999999999\">+7</AutoClose></Item>"
         "</PopMsg>",
         true, {"1|||||12|250", "2|||||-3|0", "3|||||0|-5", "4|||||7|2147483647"}},
        {"entities and CDATA", "<PopMsg><Item><Title>a &amp; b</Title><Content><![CDATA[<b>x</b>]]></Content>"
         "<ForMore Url=\"p?a=1&amp;b=2\"/></Item></PopMsg>",
         true, {"a & b|<b>x</b>||p?a=1&b=2||0|0"}},
        {"a CDATA section is text as written, references and all",
         "<PopMsg><Item><Title>t</Title><Content><![CDATA[a &lt; b &#65;]]>c &lt;</Content>"
         "<ForMore><![CDATA[&amp;]]></ForMore></Item></PopMsg>",
         true, {"t|a &lt; b &#65;|&amp;|||0|0"}},
    };
    for (const DocCase& c : cases) {
        // Parsing appends; a rejected document leaves what was there.
        std::vector<PopMsgItem> items(1);
        // A marker item in front tells appending from replacing: it has to survive accepted and
        // rejected documents alike.
        items[0].Title = "before";
        const bool ok = CPopMsgManager::ParsePopMsg(c.document, items);
        EXPECT_EQ(ok, c.accepted) << c.name;
        // Fatal on purpose, because the next line reads items[0], which would be undefined on an
        // empty vector.
        ASSERT_FALSE(items.empty()) << c.name;
        EXPECT_EQ(items[0].Title, "before") << c.name;
        std::vector<std::string> got;
        // Starts at 1 to leave out the marker item.
        for (size_t i = 1; i < items.size(); ++i)
            got.push_back(Summary(items[i]));
        EXPECT_EQ(got, c.items) << c.name;
    }
}

// Every reader of a GBK document gets a reference as the GBK bytes of its character, like the
// same character written out; pugixml alone would give UTF-8 bytes inside GBK text.
TEST(GbkDocuments, EveryReaderDecodesReferencesAlike)
{
    const std::string title = G("提醒");
    // The "?" stands for U+1F600, the second reference in Content, which has no GBK character. It
    // is appended outside G because it is the decoder's substitute and not part of the converted
    // text.
    const std::string body = G("浦发银行 & 国") + "?";
    std::vector<PopMsgItem> items;
    DiagLines diag;
    // References are mixed with plain GBK text, decimal with hexadecimal, and placed in attributes
    // as well as in text: &#25552;&#37266; is 提醒, &#x56FD; is 国, and &#49; turns the address into
    // "a?x=1&y=2".
    ASSERT_TRUE(CPopMsgManager::ParsePopMsg(
        "<?xml version=\"1.0\" encoding=\"gb2312\"?><PopMsg><Item><Title>&#25552;&#37266;</Title>"
        "<Content>" + G("浦发银行") + " &amp; &#x56FD;&#x1F600;</Content>"
        "<ForMore Url=\"a?x=&#49;&amp;y=2\">&#35814;&#24773;</ForMore>"
        "<OtherLink><Link Url=\"&#98;\">&#30002;</Link></OtherLink></Item></PopMsg>",
        items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Summary(items[0]), title + "|" + body + "|" + G("详情") + "|a?x=1&y=2|" + G("甲") + ">b;|0|0");
    // One reference in the document could not be represented, and the diagnostic line carries that
    // number. The ones that decoded well must not be counted.
    EXPECT_EQ(diag.Count("XML document: 1 referenced"), 1);

    SettingsFileData settings;
    // References are decoded before the value is interpreted: "&#56;0" has to become "80" for the
    // port to be read as 80, and &#x2E; supplies the dot of the host name.
    ASSERT_EQ(ParseSettingsDocument("<Settings><Server><Item Port=\"&#56;0\">h&#x2E;cn</Item></Server>"
                                    "<Domain>&#25552;&#37266;/</Domain></Settings>",
                                    &settings),
              SettingsParseResult::Ok);
    ASSERT_EQ(settings.server.size(), 1u);
    EXPECT_EQ(settings.server[0].address, "h.cn");
    EXPECT_EQ(settings.server[0].port, 80);
    EXPECT_EQ(settings.domain, std::vector<std::string>{title + "/"});

    // The declaration says utf-8 here, yet the references still come out as GBK bytes, so the
    // result does not depend on the declared encoding.
    const BoundProgramList programs = ParseBoundPrograms(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><OutSoft><Item Path=\"/opt/&#25552;\">&#37266;</Item></OutSoft>");
    EXPECT_EQ(programs, (BoundProgramList{{G("醒"), "/opt/" + G("提")}}));

    UpdateList list;
    ASSERT_EQ(ParseUpdateList("<UpdateItems Version=\"4.0.0.&#49;\"><UpdateItem Name=\"&#25552;.dat\" URL=\"u\"/>"
                              "</UpdateItems>",
                              list),
              UpdateListParse::Ok);
    EXPECT_EQ(list.version, "4.0.0.1");
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].Name, G("提") + ".dat");
}

TEST(PopMsgDocument, LinksReadBackAsAppendedAndCopy)
{
    using namespace std::string_literals;
    // Pairs chosen to break storage that relies on terminators or short lengths: a completely
    // empty pair still counts as a link, "a\0b"s keeps its embedded zero byte thanks to the s
    // suffix, and one address is 300 bytes long.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"", ""}, {"a\0b"s, "u"}, {G("跟踪中心"), std::string(300, 'x')}, {"t", ""}};
    PopMsgLinks block;
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.begin(), block.end());
    for (const auto& [text, url] : links)
        block.Append(text, url);
    // The copy must carry the contents along with the count, so it is read back in full below next
    // to the original.
    const PopMsgLinks copy = block; // an item is copied into its entry
    // The cast gives both pointers the type const PopMsgLinks*. Without it the braced list would
    // mix const and non-const pointers and the loop would not compile.
    for (const PopMsgLinks* l : {static_cast<const PopMsgLinks*>(&block), &copy}) {
        ASSERT_EQ(l->size(), links.size());
        std::vector<std::pair<std::string, std::string>> read;
        for (const PopMsgLinks::View v : *l)
            read.emplace_back(v.Text, v.Url);
        EXPECT_EQ(read, links);
    }
    EXPECT_EQ(copy, block);
    PopMsgLinks other;
    // An appended empty pair is still an entry, so this block has one link against four and must
    // compare unequal.
    other.Append("", "");
    EXPECT_FALSE(other == block);
}

TEST(PopMsgDocument, DecimalPrefixReadsLikeAtoi)
{
    // Where the C library leaves atoi undefined on overflow, the result here is fixed at the
    // nearest int32_t limit: "2147483648" gives 2147483647. A sign has to touch its digits, so " -
    // 3" is 0, and reading stops at the first character that is not a digit, so "1 2" is 1.
    const std::pair<const char*, int32_t> cases[] = {
        {"0", 0}, {"5000", 5000}, {"  42", 42}, {"\t\n-17x", -17}, {"+8", 8}, {"12abc", 12},
        {"abc", 0}, {"", 0}, {"-", 0}, {" - 3", 0}, {"1 2", 1}, {"2147483647", 2147483647},
        {"2147483648", std::numeric_limits<int32_t>::max()}, {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"-99999999999999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(ParseDecimalPrefix(text), value) << '"' << text << '"';
}

// ---- the window's rules --------------------------------------------------------------------

TEST(PopMsgRules, SubtitleAndBodyCutOnCharacterBoundaries)
{
    // GBK characters whose trail byte has no high bit ("丂" is 81 40: its trail byte is '@').
    const std::string lowTrail = "\x81\x40";
    // hasSubtitle is kept apart from the text because an empty subtitle has two meanings: no
    // separator at all, or a separator at the very start of the content.
    struct Case {
        const char* name;
        std::string content;
        bool hasSubtitle;
        std::string subtitle, body;
    };
    // One byte over the limit of 180 that applies to a body with a subtitle. The same text without
    // a subtitle would be kept whole, as the limit is then 220.
    const std::string a181(181, 'a');
    // 301 bytes in total, with the two-byte characters starting at the odd offsets 1, 3, 5 and so
    // on. Offset 219 starts a character that ends at 220, so a cut after 220 bytes would keep half
    // of it; the result keeps 219.
    std::string mixed = "A"; // one byte, then 2-byte characters: a 220-byte cut falls inside one
    for (int i = 0; i < 150; ++i)
        mixed += lowTrail;
    // 200 bytes of two-byte characters. Alone after a subtitle, the cut at 180 falls between two
    // characters. With an "x" in front they start at odd offsets, the one at 179 would be split,
    // and the cut moves back to 179.
    std::string lows;
    for (int i = 0; i < 100; ++i)
        lows += G("行");
    // Limits are counted in bytes of the body, and the six dots come on top: a cut body of 180
    // bytes ends up 186 long. The separator itself belongs to neither part, and a second "@#$"
    // stays in the body as ordinary text.
    const std::vector<Case> cases = {
        {"separator", G("标题A@#$正文B"), true, G("标题A"), G("正文B")},
        {"no separator", G("只有正文"), false, "", G("只有正文")},
        {"first separator only", "x@#$y@#$z", true, "x", "y@#$z"},
        {"separator at the start", "@#$body", true, "", "body"},
        {"'@' as a trail byte is no separator", lowTrail + "#$" + "tail", false, "", lowTrail + "#$tail"},
        // AA E2 is no character: the decoders read AA alone, then E2 40, whose trail is the '@'.
        {"'@' after a lead byte read alone is still a trail byte", "\xAA\xE2@#$b", false, "", "\xAA\xE2@#$b"},
        {"a real separator after a false one", lowTrail + "#$s@#$b", true, lowTrail + "#$s", "b"},
        {"body of 180 with subtitle is kept", "t@#$" + std::string(180, 'b'), true, "t", std::string(180, 'b')},
        {"body of 181 with subtitle is cut to 180", "t@#$" + a181, true, "t", std::string(180, 'a') + "......"},
        {"body of 220 alone is kept", std::string(220, 'c'), false, "", std::string(220, 'c')},
        {"body of 221 alone is cut to 220", std::string(221, 'c'), false, "", std::string(220, 'c') + "......"},
        {"cut does not split a low-trail character", mixed, false, "", mixed.substr(0, 219) + "......"},
        {"cut of double-byte text with subtitle", "s@#$" + lows, true, "s", lows.substr(0, 180) + "......"},
        {"cut of double-byte text after one byte", "s@#$x" + lows, true, "s", ("x" + lows).substr(0, 179) + "......"},
    };
    for (const Case& c : cases) {
        // The content is walked character by character in effect: both the separator search and
        // the cut have to agree with the decoder on where a GBK character begins.
        const PopMsgTexts t = SplitPopMsgContent(c.content);
        EXPECT_EQ(t.hasSubtitle, c.hasSubtitle) << c.name;
        EXPECT_EQ(t.subtitle, c.subtitle) << c.name;
        EXPECT_EQ(t.body, c.body) << c.name;
    }
}

TEST(PopMsgRules, ReadReceipts)
{
    // Each stamp is exactly 23 characters long, the length that the receipt rule takes for both of
    // its texts.
    const std::string d1 = "2024-05-06 09:30:00.001", d2 = "2024-05-06 09:30:00.002",
                      d3 = "2024-05-06 09:30:00.003", d4 = "2024-05-06 09:30:00.004";
    const std::string full = "Nuvaro/Message/MessageView.aspx?id=7&date=" + d1 + "&date2=" + d2 + "&date3=" + d3
        + "&date4=" + d4;
    struct Case {
        const char* name;
        std::string url;
        bool clicked, timedOut;
        bool sent;
        std::string first, second;
    };
    // The first text is up to 23 characters after the first "date3=", without stopping at '&':
    // "ab" in the middle of a link runs on into "&date4=" and the 14 characters behind it. The
    // second is the tail of the whole link and not the value of date4, so it depends on which key
    // comes last.
    const std::vector<Case> cases = {
        {"four keys, dismissed", full, false, false, true, d3, d4},
        {"after a click", full, true, false, false, "", ""},
        {"after a time-out", full, false, true, false, "", ""},
        {"date2= missing", "p?date=" + d1 + "&date3=" + d3 + "&date4=" + d4, false, false, false, "", ""},
        {"date4= missing", "p?date=" + d1 + "&date2=" + d2 + "&date3=" + d3, false, false, false, "", ""},
        {"no link", "", false, false, false, "", ""},
        {"short date3= value at the end", "p?date=1&date2=2&date4=4&date3=ab", false, false, true, "ab",
         "p?date=1&date2=2&date4=4&date3=ab"},
        {"short date3= value in the middle", "p?date=1&date2=2&date3=ab&date4=" + d4, false, false, true,
         "ab&date4=" + d4.substr(0, 14), d4},
        {"first date3= counts", "p?date=1&date2=2&date3=first-value-here-0123&date4=x&date3=zz", false, false,
         true, "first-value-here-0123&d", "here-0123&date4=x&date3=zz"},
    };
    for (const Case& c : cases) {
        const auto r = PopMsgReceiptFor(c.url, c.clicked, c.timedOut);
        // Fatal, so that a wrong answer ends the test here and the dereferences below run when a
        // receipt was both expected and returned.
        ASSERT_EQ(r.has_value(), c.sent) << c.name;
        if (!r)
            continue;
        EXPECT_EQ(r->first, c.first) << c.name;
        // Long expected values are cut to their last 23 characters, which lets the table show more
        // of the link. "here-0123&date4=x&date3=zz" has 26 characters and is compared as
        // "e-0123&date4=x&date3=zz".
        EXPECT_EQ(r->second, c.second.size() > 23 ? c.second.substr(c.second.size() - 23) : c.second) << c.name;
    }
}

TEST(PopMsgRules, AutoCloseNeedsTheFlagAndAPositiveTimer)
{
    // Columns are the flag, the timer and the resulting milliseconds. Any non-zero flag switches
    // closing on, hence -2 with 300 gives 300, while a zero or negative timer means the window
    // stays, reported as 0.
    const std::tuple<int32_t, int32_t, int32_t> cases[] = {
        {1, 5000, 5000}, {-2, 300, 300}, {0, 5000, 0}, {1, 0, 0}, {1, -1, 0}, {0, 0, 0},
    };
    for (const auto& [autoClose, timer, ms] : cases) {
        PopMsgItem item;
        item.AutoClose = autoClose;
        item.Timer = timer;
        EXPECT_EQ(PopMsgAutoCloseMs(item), ms) << autoClose << " " << timer;
    }
}

TEST(PopMsgRules, PlacementAndLayout)
{
    // Bottom right of the work area, wherever it starts.
    EXPECT_EQ(PopMsgWindowPosition(QRect(0, 0, 1280, 776), QSize(262, 197)), QPoint(1280 - 262 - 16, 776 - 197 - 35));
    // The second work area starts at (1280, 24), as on a second screen with a panel on top.
    // Leaving its origin out would put the window on the first screen: the right place is x = 2026
    // and y = 536.
    EXPECT_EQ(PopMsgWindowPosition(QRect(1280, 24, 1024, 744), QSize(262, 197)),
              QPoint(1280 + 1024 - 262 - 16, 24 + 744 - 197 - 35));

    const QSize client(262, 197), button(64, 25);
    // With a link the View and Ignore buttons take the place of the single Close button, and the
    // subtitle line pushes the body down to y = 76.
    const PopMsgLayout linked = LayoutPopMsg(true, true, client, button);
    EXPECT_TRUE(linked.viewShown && linked.ignoreShown && !linked.closeShown && linked.subtitleShown);
    EXPECT_FALSE(linked.bodyCentred);
    EXPECT_EQ(linked.view, QRect(63, 163, 64, 25));
    EXPECT_EQ(linked.ignore, QRect(138, 163, 64, 25));
    // Close is hidden in this layout but still gets a position, so its rectangle must not be taken
    // as a sign that it is shown; closeShown decides that.
    EXPECT_EQ(linked.close.topLeft(), QPoint(197, 158));
    EXPECT_EQ(linked.body, QRect(11, 76, 237, 85));
    EXPECT_EQ(linked.title, QRect(30, 5, 195, 18));
    EXPECT_EQ(linked.subtitle, QRect(12, 49, 236, 18));
    EXPECT_EQ(linked.closeBox, QRect(222, 3, 32, 13));

    // Neither link nor subtitle: the body moves up to y = 35 and is centred, and Close is centred
    // below it. With these sizes the body is 122 high and the button sits at (99, 152).
    const PopMsgLayout alone = LayoutPopMsg(false, false, client, button);
    EXPECT_TRUE(!alone.viewShown && !alone.ignoreShown && alone.closeShown && !alone.subtitleShown);
    EXPECT_TRUE(alone.bodyCentred);
    EXPECT_EQ(alone.body, QRect(10, 35, 242, 197 - 25 - 50));
    EXPECT_EQ(alone.close, QRect((262 - 64) / 2, 197 - 25 - 20, 64, 25));
}

// ---- the manager ---------------------------------------------------------------------------

struct StandInLog {
    // Recorded when the factory is asked, before Start runs, so a pop-up that then fails to start
    // is listed as well.
    std::vector<std::string> created; // titles, in order
    std::vector<QThread*> threads;
    std::vector<QObject*> targets;
    // Counted here and not in the pop-ups, because the manager has deleted those by the time the
    // shutdown test looks.
    int closedAtExit = 0;
};

// Takes the manager through every state without a widget. Start gives a fixed answer, while closed
// and window are public so that a test can act as the user closing a pop-up or as a window that
// has gone.
class StandIn final : public IPopMsgEntry {
public:
    StandIn(StandInLog& log, bool startOk) : m_log(log), m_startOk(startOk) {}
    bool Start() override { return m_startOk; }
    bool Closed() const override { return closed; }
    bool WindowExists() const override { return window; }
    void CloseAtExit() override
    {
        // The log is held by reference and lives in the factory, so the factory has to outlive the
        // pop-ups it made.
        ++m_log.closedAtExit;
        closed = true;
    }
    bool closed = false;
    bool window = true;

private:
    StandInLog& m_log;
    bool m_startOk;
};

class StandInFactory final : public IPopMsgFactory {
public:
    std::unique_ptr<IPopMsgEntry> Create(const PopMsgItem& item, QObject* target) override
    {
        // Comes before the recording, so a refused item leaves no trace in the log. This is how a
        // test tells it from "no-start", which is recorded and fails later.
        if (item.Title == "no-object")
            return nullptr;
        log.created.push_back(item.Title);
        log.threads.push_back(QThread::currentThread());
        log.targets.push_back(target);
        auto e = std::make_unique<StandIn>(log, item.Title != "no-start");
        // Just an observer: ownership passes to the caller with the return. The pointer may be
        // followed while the manager still keeps the entry, and afterwards serves at most for
        // counting and position.
        entries.push_back(e.get());
        return e;
    }
    StandInLog log;
    std::vector<StandIn*> entries; // every one made, in order (some already deleted)
};

// Titles go in without escaping, so they must not contain '<' or '&'. Every item gets a Content,
// since an item without one would have the whole document rejected.
std::string Doc(const std::vector<std::string>& titles)
{
    std::string d = "<PopMsg>";
    for (const std::string& t : titles)
        d += "<Item><Title>" + t + "</Title><Content>c</Content></Item>";
    return d + "</PopMsg>";
}

// Declaration order matters: the factory comes before the manager and is therefore destroyed after
// it, while the manager's remaining pop-ups still refer to the factory's log.
class Manager : public ::testing::Test {
protected:
    Manager()
    {
        manager.SetFactory(&factory);
        // The provider reads the member when it is called, so a test can change target between two
        // documents and see the new one arrive at the factory.
        manager.SetTargetProvider([this] { return target; });
    }
    StandInFactory factory;
    CPopMsgManager manager;
    QObject* target = nullptr;
};

TEST_F(Manager, KeepsOnePopupPerItemAndPurgesClosedOnesWhenALaterDocumentParses)
{
    DiagLines diag;
    // Called on the manager's own thread, so the pop-ups exist when the call returns and no
    // waiting is needed.
    manager.ProcessMsgFile(Doc({"a", "b"}));
    ASSERT_EQ(manager.EntryCount(), 2u);
    EXPECT_EQ(factory.log.created, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(factory.log.targets, (std::vector<QObject*>{nullptr, nullptr}));

    // Closed pop-ups stay until a later document parses; a rejected one purges nothing.
    factory.entries[0]->closed = true;
    // The item has no Content, so the document is rejected before the purge. Both entries stay,
    // the closed one included.
    manager.ProcessMsgFile("<PopMsg><Item><Title>x</Title></Item></PopMsg>");
    EXPECT_EQ(diag.Count("解析弹窗消息失败!"), 1);
    EXPECT_EQ(manager.EntryCount(), 2u);
    EXPECT_EQ(factory.log.created.size(), 2u);

    // A document without items still purges; the open one stays.
    manager.ProcessMsgFile("<PopMsg/>");
    ASSERT_EQ(manager.EntryCount(), 1u);
    // Entry 0 is now the former second pop-up. factory.entries[0] points to a deleted object from
    // here on and must not be followed.
    EXPECT_EQ(manager.Entry(0), factory.entries[1]);

    // Two identical documents: two sets. The target is the one of the time.
    QObject view;
    target = &view;
    manager.ProcessMsgFile(Doc({"c"}));
    manager.ProcessMsgFile(Doc({"c"}));
    // Three are the open "b" and one for each "c" document: equal content alone does not make a
    // message a duplicate.
    EXPECT_EQ(manager.EntryCount(), 3u);
    EXPECT_EQ(factory.log.targets.back(), &view);
    EXPECT_EQ(diag.Count("解析弹窗消息失败!"), 1);
}

TEST_F(Manager, FailuresDropTheRestOfTheDocument)
{
    DiagLines diag;
    // The null object ends the document at once. "a" was made before it and stays; "b" is never
    // asked for.
    manager.ProcessMsgFile(Doc({"a", "no-object", "b"}));
    EXPECT_EQ(diag.Count("new CPopMsgThread失败!"), 1);
    EXPECT_EQ(factory.log.created, (std::vector<std::string>{"a"}));
    manager.ProcessMsgFile(Doc({"c", "no-start", "d"}));
    EXPECT_EQ(diag.Count("创建弹窗线程失败!"), 1);
    // "no-start" is listed because it was created before its Start failed, and "d" is missing
    // because the failure ended the document.
    EXPECT_EQ(factory.log.created, (std::vector<std::string>{"a", "c", "no-start"}));
    EXPECT_EQ(manager.EntryCount(), 2u); // the one that failed to start is gone

    // Without a factory nothing is made, and nothing breaks.
    manager.SetFactory(nullptr);
    manager.ProcessMsgFile(Doc({"e"}));
    EXPECT_EQ(manager.EntryCount(), 2u);
}

TEST_F(Manager, OpenPopupsAreCapped)
{
    DiagLines diag;
    std::vector<std::string> many;
    for (int i = 0; i < 70; ++i)
        many.push_back("m" + std::to_string(i));
    manager.ProcessMsgFile(Doc(many));
    EXPECT_EQ(manager.EntryCount(), CPopMsgManager::kMaxOpenPopups);
    // The items m0 to m63 make 64 pop-ups; the remaining six are dropped. One diagnostic line
    // covers them all, not one per message.
    EXPECT_EQ(factory.log.created.back(), "m63");
    EXPECT_EQ(diag.Count("弹窗过多"), 1);

    // Once some close, later messages are shown again.
    for (int i = 0; i < 3; ++i)
        factory.entries[i]->closed = true;
    // The purge that comes with this document removes three closed entries and leaves 61. n0 to n2
    // fill the places up to 64 and n3 is dropped, which gives the second diagnostic line.
    manager.ProcessMsgFile(Doc({"n0", "n1", "n2", "n3"}));
    EXPECT_EQ(manager.OpenCount(), CPopMsgManager::kMaxOpenPopups);
    EXPECT_EQ(factory.log.created.back(), "n2");
    EXPECT_EQ(diag.Count("弹窗过多"), 2);
}

TEST_F(Manager, DocumentsFromTheLinkThreadArePoppedUpOnTheManagersThreadInOrder)
{
    DiagLines diag;
    std::thread link([this] {
        manager.ProcessMsgFile(Doc({"a", "b"}));
        manager.ProcessMsgFile("not xml");
        manager.ProcessMsgFile(Doc({"c"}));
    });
    // Joining without running this thread's events separates the two halves: whatever is visible
    // right after it was done on the link thread.
    link.join();
    // Parsed over there (the rejection is already written), made here.
    EXPECT_EQ(diag.Count("解析弹窗消息失败!"), 1);
    EXPECT_TRUE(factory.log.created.empty());
    // The pop-ups are made during this wait, on this thread. The rejected document between the
    // other two adds nothing and does not disturb their order.
    ASSERT_TRUE(WaitUntil([&] { return factory.log.created.size() == 3; }));
    EXPECT_EQ(factory.log.created, (std::vector<std::string>{"a", "b", "c"}));
    for (QThread* t : factory.log.threads)
        EXPECT_EQ(t, QThread::currentThread());
}

TEST_F(Manager, ShutdownClosesOnlyWhatIsStillOpen)
{
    // Three states at shutdown: open with a window, closed by the user, and not closed but without
    // a window. Just the first may be told to close, yet all three entries are removed.
    manager.ProcessMsgFile(Doc({"open", "closed", "no-window"}));
    factory.entries[1]->closed = true;
    factory.entries[2]->window = false;
    manager.Shutdown();
    EXPECT_EQ(factory.log.closedAtExit, 1);
    EXPECT_EQ(manager.EntryCount(), 0u);
}

TEST_F(Manager, AMessageWhoseReceiptWentIsNotShownAgain)
{
    DiagLines diag;
    // Both receipt texts have 23 characters and date4 ends the link, so the receipt for this link
    // is exactly the date3 and date4 values noted further down.
    const std::string dates = "&date=a&date2=b&date3=2026-12-17T10:00:00.003&date4=2026-12-17T10:00:00.004";
    const std::string read = "Msg.aspx?id=1" + dates;
    auto item = [](const std::string& title, const std::string& url) {
        return "<Item><Title>" + title + "</Title><Content>c</Content><ForMore Url=\"" + url +
               "\">more</ForMore></Item>";
    };
    // "other" has all four keys but its receipt was never noted, and "plain" has no date keys and
    // so no receipt at all. Both must keep appearing, which also shows that a skipped item does
    // not end the document the way a failure does.
    auto doc = [&](const std::string& url) {
        return "<PopMsg>" + item("read", url) + item("other", "Msg.aspx?id=2&date=a&date2=b&date3=x&date4=y") +
               item("plain", "Msg.aspx?id=3") + "</PopMsg>";
    };
    manager.ProcessMsgFile(doc(read));
    ASSERT_EQ(factory.log.created.size(), 3u);

    // 忽略 on the first: its receipt goes once; the same texts again send nothing.
    EXPECT_TRUE(manager.NoteReceiptSent("2026-12-17T10:00:00.003", "2026-12-17T10:00:00.004"));
    EXPECT_FALSE(manager.NoteReceiptSent("2026-12-17T10:00:00.003", "2026-12-17T10:00:00.004"));

    // The document again after a new login: the others come back, the read one does not. A
    // link with other keys before the same dates is the same message to the service.
    for (const std::string& url : {read, "Other.aspx?id=9" + dates}) {
        // Emptied so that the comparison covers this document alone; the pop-ups made earlier
        // remain open in the manager.
        factory.log.created.clear();
        manager.ProcessMsgFile(doc(url));
        EXPECT_EQ(factory.log.created, (std::vector<std::string>{"other", "plain"})) << url;
    }
    EXPECT_EQ(diag.Count("弹窗未显示: 已发送过已读回执"), 2);

    // Only the receipt texts count: a link whose date3 differs is another message.
    factory.log.created.clear();
    // Just the last digit of date3 differs, .005 against .003, and that is enough for the first
    // item to be shown again.
    manager.ProcessMsgFile(doc("Msg.aspx?id=1&date=a&date2=b&date3=2026-12-17T10:00:00.005&date4=2026-12-17T10:00:00.004"));
    EXPECT_EQ(factory.log.created.size(), 3u);
}

TEST_F(Manager, RememberedReceiptsAreCapped)
{
    // The <= is deliberate: it notes one receipt more than is kept, so exactly the oldest, "0",
    // has been pushed out.
    for (size_t i = 0; i <= CPopMsgManager::kMaxReceiptsKept; ++i)
        ASSERT_TRUE(manager.NoteReceiptSent(std::to_string(i), "x"));
    // The oldest has made room; the newest are still known.
    EXPECT_TRUE(manager.NoteReceiptSent("0", "x"));
    // Noting "0" again has pushed out a further old entry, but the last one noted by the loop has
    // to be still remembered.
    EXPECT_FALSE(manager.NoteReceiptSent(std::to_string(CPopMsgManager::kMaxReceiptsKept), "x"));
}

// ---- the headless client's line ------------------------------------------------------------

TEST(HeadlessPopups, OneLinePerPopup)
{
    PopMsgItem linked;
    linked.Title = G("到价提醒");
    // Holds a line break and an escape character, which would spoil a one-line console output or
    // act on the terminal. Both come out as a space, so the "[2J" remains as harmless visible
    // text.
    linked.Content = G("浦发银行@#$最新价 9.87\n元\x1b[2J");
    linked.ForMore.Url = "Nuvaro/Track3/Stock.aspx?code=600000";
    // The expected text is plain UTF-8 without G, because the console line is converted from GBK.
    // The "@#$" becomes the same dash that separates the other parts, and the relative link is put
    // behind the base address.
    EXPECT_EQ(PopMsgConsoleLine(linked, "http://127.0.0.1:8080/"),
              "[popup] 到价提醒 — 浦发银行 — 最新价 9.87 元 [2J — http://127.0.0.1:8080/Nuvaro/Track3/Stock.aspx?code=600000");
    PopMsgItem plain;
    plain.Title = G("通知");
    // Longer than the 220 bytes that the window would show: the console line is not cut. Without a
    // link the line ends after the content, with no trailing dash.
    plain.Content = std::string(300, 'x');
    EXPECT_EQ(PopMsgConsoleLine(plain, "http://d/"), "[popup] 通知 — " + std::string(300, 'x'));

    // Through the manager: printed at once, closed, so nothing stays open.
    std::vector<std::string> lines;
    // The base address is given as a function, not as a fixed string, and "D/" with the link "u"
    // gives "D/u".
    ConsolePopMsgFactory factory([&](const std::string& l) { lines.push_back(l); }, [] { return std::string("D/"); });
    CPopMsgManager manager;
    manager.SetFactory(&factory);
    manager.ProcessMsgFile(G("<PopMsg><Item><Title>甲</Title><Content>乙@#$丙</Content>"
                             "<ForMore Url=\"u\"/></Item><Item><Title>丁</Title><Content>戊</Content></Item></PopMsg>"));
    // One line per item in document order; the second has neither subtitle nor link and so
    // consists of two parts.
    EXPECT_EQ(lines, (std::vector<std::string>{"[popup] 甲 — 乙 — 丙 — D/u", "[popup] 丁 — 戊"}));
    EXPECT_EQ(manager.OpenCount(), 0u);
}

// ---- window system -------------------------------------------------------------------------

TEST(DisplaySession, WaylandSessionsRunOnXWaylandWhenItIsThere)
{
    // The environment is given as values, so the choice can be checked without touching the real
    // variables of the process.
    struct Case {
        DisplayEnv env;
        DisplayChoice choice;
    };
    // Fields in order: requested Qt platform, session type, Wayland display, X11 display. A
    // platform that was asked for explicitly wins, whatever the rest says. Otherwise a Wayland
    // display is enough to count as a Wayland session, even with a blank type, and the X11 display
    // then decides between UseX11 and WaylandOnly.
    const Case cases[] = {
        {{"", "x11", "", ":0"}, DisplayChoice::Keep},
        {{"", "", "", ":99"}, DisplayChoice::Keep},
        {{"", "wayland", "wayland-0", ":0"}, DisplayChoice::UseX11},
        {{"", "", "wayland-0", ":1"}, DisplayChoice::UseX11},
        {{"", "wayland", "wayland-0", ""}, DisplayChoice::WaylandOnly},
        {{"wayland", "wayland", "wayland-0", ":0"}, DisplayChoice::Keep},
        {{"offscreen", "wayland", "wayland-0", ""}, DisplayChoice::Keep},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseDisplay(c.env), c.choice) << c.env.qpaPlatform << "/" << c.env.sessionType << "/"
                                                  << c.env.waylandDisplay << "/" << c.env.x11Display;
}

} // namespace
