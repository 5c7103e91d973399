#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One link of a pop-up message (GBK bytes, as the document had them).
struct PopMsgLink {
    std::string Text;
    std::string Url;
};

// One parsed pop-up message. Texts are GBK byte strings.
struct PopMsgItem {
    std::string Title;
    std::string Content;  // may hold "@#$": subtitle before, body after
    PopMsgLink ForMore;   // both empty when absent; an empty Url means no link
    std::vector<PopMsgLink> OtherLinks; // carried along, never shown
    int32_t AutoClose = 0;
    int32_t Timer = 0;    // milliseconds; used only when AutoClose != 0 and Timer > 0
};
