// The pushed pop-up document: the parser reads exactly what the forward-only cursor reads
// (the reading it replaced for speed), a refused document leaves the list as it was, and
// every item's content splits into a subtitle and a body cut on character boundaries.

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/gbk.h"
#include "platform/xml_cursor.h"
#include "popup/pop_msg_parser.h"
#include "popup/pop_msg_rules.h"

namespace {

// The document read through the cursor, as the parser's rules say.
bool ReadThroughCursor(std::string_view text, std::vector<PopMsgItem>& items)
{
    XmlCursor xml;
    if (!xml.SetDoc(text) || !xml.FindElem() || !EqualsNoCase(xml.GetTagName(), "PopMsg"))
        return false;
    std::vector<PopMsgItem> read;
    while (xml.FindChildElem("Item")) {
        PopMsgItem& item = read.emplace_back();
        xml.IntoElem();
        if (!xml.FindChildElem("Title"))
            return false;
        item.Title = xml.GetChildData();
        if (!xml.FindChildElem("Content"))
            return false;
        item.Content = xml.GetChildData();
        if (xml.FindChildElem("ForMore")) {
            item.ForMore.Text = xml.GetChildData();
            item.ForMore.Url = xml.GetChildAttrib("Url");
        }
        if (xml.FindChildElem("OtherLink")) {
            xml.IntoElem();
            while (xml.FindChildElem("Link"))
                item.OtherLinks.Append(xml.GetChildData(), xml.GetChildAttrib("Url"));
            xml.OutOfElem();
        }
        if (xml.FindChildElem("AutoClose")) {
            item.AutoClose = ParseDecimalPrefix(xml.GetChildData());
            item.Timer = ParseDecimalPrefix(xml.GetChildAttrib("Timer"));
        }
        xml.OutOfElem();
    }
    items = std::move(read);
    return true;
}

bool SameLinks(const PopMsgLink& a, const PopMsgLink& b)
{
    return a.Text == b.Text && a.Url == b.Url;
}

bool SameItem(const PopMsgItem& a, const PopMsgItem& b)
{
    if (a.Title != b.Title || a.Content != b.Content || !SameLinks(a.ForMore, b.ForMore) ||
        a.AutoClose != b.AutoClose || a.Timer != b.Timer || a.OtherLinks.size() != b.OtherLinks.size())
        return false;
    return std::equal(a.OtherLinks.begin(), a.OtherLinks.end(), b.OtherLinks.begin(),
                      [](PopMsgLinks::View x, PopMsgLinks::View y) { return x.Text == y.Text && x.Url == y.Url; });
}

// True when `at` is where a character starts, stepping as the decoders do.
bool OnBoundary(std::string_view text, size_t at)
{
    size_t i = 0;
    while (i < at)
        i += GbkCharWidth(text, i);
    return i == at;
}

void CheckTexts(std::string_view content)
{
    const PopMsgTexts t = SplitPopMsgContent(content);
    std::string_view rest = content;
    size_t limit = kBodyLimitAlone;
    if (t.hasSubtitle) {
        FUZZ_CHECK(content.substr(0, t.subtitle.size()) == t.subtitle);
        FUZZ_CHECK(content.substr(t.subtitle.size(), kSubtitleSeparator.size()) == kSubtitleSeparator);
        FUZZ_CHECK(OnBoundary(content, t.subtitle.size()));
        rest = content.substr(t.subtitle.size() + kSubtitleSeparator.size());
        limit = kBodyLimitWithSubtitle;
    } else {
        FUZZ_CHECK(FindOnGbkBoundary(content, kSubtitleSeparator) == std::string_view::npos);
    }
    if (rest.size() <= limit) {
        FUZZ_CHECK(t.body == rest);
        return;
    }
    // A cut body: a prefix of at most the limit that ends where a character ends, then the mark.
    FUZZ_CHECK(t.body.size() >= kBodyCutMark.size());
    const size_t kept = t.body.size() - kBodyCutMark.size();
    FUZZ_CHECK(kept <= limit && kept + 1 >= limit);
    FUZZ_CHECK(std::string_view(t.body).substr(kept) == kBodyCutMark);
    FUZZ_CHECK(rest.substr(0, kept) == std::string_view(t.body).substr(0, kept));
    FUZZ_CHECK(OnBoundary(rest, kept));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text = AsText(data, size);

    std::vector<PopMsgItem> items(1);
    items[0].Title = "kept";
    const bool ok = ParsePopMsgDocument(text, items);
    FUZZ_CHECK(!items.empty() && items[0].Title == "kept");

    std::vector<PopMsgItem> expected;
    FUZZ_CHECK(ReadThroughCursor(text, expected) == ok);
    if (!ok) {
        FUZZ_CHECK(items.size() == 1);
        return 0;
    }
    FUZZ_CHECK(items.size() == expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(SameItem(items[i + 1], expected[i]));

    for (size_t i = 1; i < items.size(); ++i) {
        CheckTexts(items[i].Content);
        const int32_t ms = PopMsgAutoCloseMs(items[i]);
        FUZZ_CHECK(ms == 0 || (items[i].AutoClose != 0 && ms == items[i].Timer && ms > 0));
        PopMsgReceiptFor(items[i].ForMore.Url, false, false);
    }
    return 0;
}
