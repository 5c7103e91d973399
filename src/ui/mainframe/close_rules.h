#pragma once

#include <cstdint>

// What a close request of the main frame does.
struct FrameCloseState {
    bool updateReady = false;   // a downloaded new version is waiting to be installed
    bool exitRequested = false; // the tray menu's exit asked for it
    bool guestLogined = false;  // the login is anonymous and logged in
    bool frameVisible = false;
    uint32_t exitFlag = 0;      // the user's close choice (ExitChoice) for the visible frame
};

enum class CloseStep {
    CloseNow,        // end the program
    SignOffThenWait, // send the guest sign-off; close on its answer (or at once if not sent)
    HideFrame,       // the program stays in the notification area
    HideLoginDialog, // the frame is hidden already: only the login dialog goes away
    Relogin,         // the login dialog comes back for a new login (the frame hides)
};

CloseStep DecideClose(const FrameCloseState& state);
