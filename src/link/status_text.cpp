/*
 * Turns raw index records and login flags into the words and colours of the status panes.
 * IndexPaneText reads floats at fixed offsets and builds the text, then takes the colour from the
 * text it built. The link pane functions reduce the flags to a state first and map that state to
 * words, so both overloads agree. Nothing here keeps state between calls.
 */
#include "link/status_text.h"

#include <cstring>

#include "market/cell_number.h"
#include "market/format_number.h"

namespace {

// Copies the bytes because offsets such as 23 are not aligned for a float. There is no bounds
// check: the caller's 71-byte test covers the highest offset used, 51.
float FloatAt(std::string_view record, size_t offset)
{
    float v;
    std::memcpy(&v, record.data() + offset, sizeof v);
    return v;
}

} // namespace

PaneText IndexPaneText(std::string_view label, std::string_view record)
{
    PaneText pane;
    pane.text = std::string(label);
    if (record.size() < 71)
        return pane;
    static const char kZero[8] = {};
    if (std::memcmp(record.data(), kZero, 8) == 0)
        return pane;

    const float prevClose = FloatAt(record, 23);
    const float last = FloatAt(record, 39);
    const float amount = FloatAt(record, 51);
    const float change = last - prevClose;
    // A previous close of zero gives 0 percent instead of a division by zero. With 50 before and
    // 51 now, the change is 1 and the percentage 2.
    const double percent = prevClose != 0.0f ? static_cast<double>(change) / prevClose * 100.0 : 0.0;

    const std::string changeText = FormatNumber(change, 2);
    pane.text += FormatNumber(last, 2) + "    " + changeText + "    " + FormatNumber(percent, 2)
        + "%    ";
    // 250000000 is shown as 2.50亿 and 35000 as 3.50万; 9999 stays without a unit.
    const double amt = amount;
    if (amt / 100000000.0 >= 1.0)
        pane.text += FormatNumber(amt / 100000000.0, 2) + "亿";
    else if (amt / 10000.0 >= 1.0)
        pane.text += FormatNumber(amt / 10000.0, 2) + "万";
    else
        pane.text += FormatNumber(amt, 2);

    // The colour follows the change as shown, so -0.00 stays black. The text is read back
    // without the C library, whose reading follows the locale the application takes from the
    // environment (a decimal comma would read "0.50" as 0).
    const double shown = CellDouble(changeText);
    pane.colour = shown > 0 ? PaneColour::Red : shown < 0 ? PaneColour::Green : PaneColour::Black;
    return pane;
}

LinkPaneState LinkPaneStateOf(bool logined, int32_t reconnectCount)
{
    if (logined)
        return LINK_PANE_CONNECTED;
    // A count of 9 still reads as connecting, 10 as disconnected.
    return reconnectCount < 10 ? LINK_PANE_CONNECTING : LINK_PANE_DISCONNECTED;
}

std::string LinkPaneText(LinkPaneState state)
{
    switch (state) {
    case LINK_PANE_CONNECTED: return "已连接到行情服务器";
    case LINK_PANE_DISCONNECTED: return "与行情服务器的连接已断开";
    case LINK_PANE_CONNECTING: break;
    }
    return "正在连接行情服务器...";
}

std::string LinkPaneText(bool logined, int32_t reconnectCount)
{
    return LinkPaneText(LinkPaneStateOf(logined, reconnectCount));
}

uint32_t PaneColourRgb(PaneColour colour)
{
    switch (colour) {
    case PaneColour::Red: return 0xFF0000;
    case PaneColour::Green: return 0x308014;
    case PaneColour::Black: return 0x000000;
    }
    return 0;
}
