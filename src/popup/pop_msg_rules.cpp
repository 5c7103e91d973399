/*
 * Turns a message's raw content and link into what the pop-up shows, where it stands and what
 * closing it reports. The functions keep no state and can be called in any order. Content is
 * handled as GBK bytes, so the separator search and the body cut step by whole characters rather
 * than single bytes.
 */
#include "popup/pop_msg_rules.h"

#include <algorithm>

#include "platform/gbk.h"

namespace {

// Dialog units of the template to pixels, rounded: the dialog font's base units are 6 x 13
// pixels.
int DuX(int units)
{
    // Adding half the divisor rounds to the nearest pixel: 7 units give (42 + 2) / 4 = 11, where
    // plain division would give 10.
    return (units * 6 + 2) / 4;
}
int DuY(int units)
{
    return (units * 13 + 4) / 8;
}
QRect DuRect(int x, int y, int w, int h)
{
    return {DuX(x), DuY(y), DuX(w), DuY(h)};
}

} // namespace

size_t FindOnGbkBoundary(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return 0;
    for (size_t i = 0; i < text.size();) {
        // compare clips the range at the end of the text, so a tail shorter than the needle is
        // unequal rather than out of range.
        if (text.compare(i, needle.size(), needle) == 0)
            return i;
        // Step as the decoders read: a lead byte they see alone (e.g. in an unassigned pair)
        // does not hide the byte after it.
        i += GbkCharWidth(text, i);
    }
    return std::string_view::npos;
}

std::string CutPopMsgBody(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    // The mark comes on top of the limit: a body limited to 180 bytes can come out 186 bytes long.
    std::string cut(CutGbk(text, limit));
    cut += kBodyCutMark;
    return cut;
}

PopMsgTexts SplitPopMsgContent(std::string_view content)
{
    PopMsgTexts t;
    // For "Hi@#$Text" the separator is at 2, so the body starts at 5. A separator at 0 still
    // counts and leaves an empty subtitle; later ones stay in the body.
    const size_t at = FindOnGbkBoundary(content, kSubtitleSeparator);
    if (at != std::string_view::npos) {
        t.hasSubtitle = true;
        t.subtitle = std::string(content.substr(0, at));
        t.body = CutPopMsgBody(content.substr(at + kSubtitleSeparator.size()), kBodyLimitWithSubtitle);
    } else {
        t.body = CutPopMsgBody(content, kBodyLimitAlone);
    }
    return t;
}

int32_t PopMsgAutoCloseMs(const PopMsgItem& item)
{
    return item.AutoClose != 0 && item.Timer > 0 ? item.Timer : 0;
}

std::optional<PopMsgReceipt> PopMsgReceiptFor(std::string_view url, bool clicked, bool timedOut)
{
    if (clicked || timedOut)
        return std::nullopt;
    for (std::string_view key : {"date=", "date2=", "date3=", "date4="}) {
        if (url.find(key) == std::string_view::npos)
            return std::nullopt;
    }
    constexpr std::string_view kDate3 = "date3=";
    // The loop has proved that "date3=" is present, so find cannot return npos here, and `value`
    // is at most the link's length, which substr accepts.
    const size_t value = url.find(kDate3) + kDate3.size();
    PopMsgReceipt r;
    r.first = std::string(url.substr(value, kReceiptTextChars));
    r.second = std::string(url.substr(url.size() - std::min(url.size(), kReceiptTextChars)));
    return r;
}

QPoint PopMsgWindowPosition(const QRect& workArea, const QSize& windowSize)
{
    return {workArea.x() + workArea.width() - windowSize.width() - 16,
            workArea.y() + workArea.height() - windowSize.height() - 35};
}

PopMsgLayout LayoutPopMsg(bool hasSubtitle, bool hasLink, const QSize& client, const QSize& button)
{
    PopMsgLayout l;
    l.title = DuRect(20, 3, 130, 11);
    l.closeBox = DuRect(148, 2, 21, 8);
    l.subtitle = DuRect(8, 30, 157, 11);
    l.body = DuRect(7, 47, 158, 52);
    // The buttons are pictures: their controls take the pictures' size.
    l.view = QRect(QPoint(DuX(42), DuY(100)), button);
    l.ignore = QRect(QPoint(DuX(92), DuY(100)), button);
    l.close = QRect(QPoint(DuX(131), DuY(97)), button);
    l.subtitleShown = hasSubtitle;
    if (!hasSubtitle) {
        // Without a subtitle the body fills the area below the caption.
        l.body = QRect(10, 35, client.width() - 20, client.height() - button.height() - 50);
        l.bodyCentred = true;
    }
    if (hasLink) {
        l.viewShown = l.ignoreShown = true;
    } else {
        l.closeShown = true;
        // With a client 260 wide and a button 60 wide the left edge is (260 - 60) / 2 = 100;
        // moveTopLeft keeps the size.
        l.close.moveTopLeft(QPoint((client.width() - button.width()) / 2,
                                   client.height() - button.height() - 20));
    }
    return l;
}
