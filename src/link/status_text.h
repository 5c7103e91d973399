#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The texts of the main frame's status panes, shared with the headless client.

enum class PaneColour { Black, Red, Green };

struct PaneText {
    std::string text; // UTF-8
    PaneColour colour = PaneColour::Black;
};

// An index pane from the market's latest 71-byte index record: the label alone while no
// record has arrived (first eight bytes zero, or fewer than 71 bytes), else the latest price,
// the change, the change in percent and the amount with 亿 / 万 units, two decimals each.
// Neither the text nor the colour depends on the process locale.
PaneText IndexPaneText(std::string_view label, std::string_view record);

// What the link pane shows. The login logic sends it in WMU_SHOW_LINK_STATE's wParam: the
// pane shows the state the logic was in when it posted, not what its members hold by the
// time the message is handled (a given-up reconnection resets its count at once).
enum LinkPaneState : uintptr_t {
    LINK_PANE_CONNECTED = 0,    // "已连接到行情服务器"
    LINK_PANE_CONNECTING = 1,   // "正在连接行情服务器..."
    LINK_PANE_DISCONNECTED = 2, // "与行情服务器的连接已断开"
};
// The state from the login flags: logged in, else connecting while fewer than 10
// reconnection attempts were made, else disconnected.
LinkPaneState LinkPaneStateOf(bool logined, int32_t reconnectCount);
// The pane's text; a value outside the enumeration reads as connecting.
std::string LinkPaneText(LinkPaneState state);
std::string LinkPaneText(bool logined, int32_t reconnectCount);

// RGB of a pane colour: red (255,0,0), green (48,128,20), black.
uint32_t PaneColourRgb(PaneColour colour);
