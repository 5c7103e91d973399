#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QPoint>
#include <QRect>
#include <QSize>

#include "popup/pop_msg_item.h"

// The rules of the pop-up window that do not need a widget: how a message's content becomes
// subtitle and body, when closing sends a read receipt, where the window goes and where its
// controls sit. Texts are GBK byte strings.

inline constexpr std::string_view kSubtitleSeparator = "@#$";
inline constexpr size_t kBodyLimitWithSubtitle = 180;
inline constexpr size_t kBodyLimitAlone = 220;
inline constexpr std::string_view kBodyCutMark = "......";
inline constexpr size_t kReceiptTextChars = 23;

// Offset of the first `needle` in GBK `text` that starts on a character boundary (never on the
// trail byte of a double-byte character), or npos.
size_t FindOnGbkBoundary(std::string_view text, std::string_view needle);

// `text` cut to at most `limit` bytes on a character boundary, with "......" appended; the
// text itself when it is not longer than `limit`.
std::string CutPopMsgBody(std::string_view text, size_t limit);

struct PopMsgTexts {
    bool hasSubtitle = false; // the content held the separator
    std::string subtitle;
    std::string body;         // already cut
};
// Subtitle and body of a message's content: the text before the first "@#$" and the text
// after it (body limit 180 bytes), or no subtitle and the whole content (limit 220 bytes).
PopMsgTexts SplitPopMsgContent(std::string_view content);

// Milliseconds after which the pop-up closes itself, or 0 when it never does: AutoClose must be
// non-zero and Timer above 0.
int32_t PopMsgAutoCloseMs(const PopMsgItem& item);

struct PopMsgReceipt {
    std::string first;  // the 23 characters after the first "date3=" (fewer near the end)
    std::string second; // the last 23 characters of the link (the whole link if shorter)
};
// The read receipt a pop-up closed by the user sends: only when it was neither clicked nor
// timed out and its link holds each of "date=", "date2=", "date3=" and "date4=".
std::optional<PopMsgReceipt> PopMsgReceiptFor(std::string_view url, bool clicked, bool timedOut);

// Where every pop-up goes: its window's bottom right corner 16 pixels left of the work
// area's right edge and 35 pixels above its bottom edge.
QPoint PopMsgWindowPosition(const QRect& workArea, const QSize& windowSize);

// The controls of the pop-up window (dialog 320) in pixels of the window's client area.
struct PopMsgLayout {
    QRect title;     // 1016
    QRect closeBox;  // 1015, over the background's close box
    QRect subtitle;  // 1035
    QRect body;      // 1012
    QRect view;      // 1055 查看
    QRect ignore;    // 1056 忽略
    QRect close;     // 1057 关闭
    bool subtitleShown = false;
    bool bodyCentred = false; // the body's lines are centred vertically in its rectangle
    bool viewShown = false;
    bool ignoreShown = false;
    bool closeShown = false;
};
// `client`: the window's size; `button`: the size of the button pictures.
PopMsgLayout LayoutPopMsg(bool hasSubtitle, bool hasLink, const QSize& client, const QSize& button);
