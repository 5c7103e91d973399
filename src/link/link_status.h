#pragma once

#include <cstdint>

// Link status codes carried by WMU_LINK_STATUS in wParam, posted by the link to the login
// logic. With LINK_LOGIN_REFUSED, lParam 1 means the server gave a reason (already shown)
// and 0 an unusable answer; with LINK_LOST, lParam 1 means the server cut the session off and
// the message's payload holds its reason (GBK), 0 any other loss.
enum LinkStatus : uintptr_t {
    LINK_CONNECTED = 0,
    LINK_CONNECT_FAILED = 1,
    LINK_LOGIN_OK = 2,
    LINK_LOGIN_REFUSED = 3,
    LINK_LOST = 4,
    LINK_WEB_FAILED = 5,
};
