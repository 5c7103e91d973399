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
PaneText IndexPaneText(std::string_view label, std::string_view record);

// The link pane from the login state.
std::string LinkPaneText(bool logined, int32_t reconnectCount);

// RGB of a pane colour: red (255,0,0), green (48,128,20), black.
uint32_t PaneColourRgb(PaneColour colour);
