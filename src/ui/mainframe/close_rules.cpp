/*
 * Ranks the facts of a close request, the first match deciding: a waiting update, a requested
 * exit, a hidden frame, then the user's choice, normalised before use.
 */
#include "ui/mainframe/close_rules.h"

#include "config/settings.h"

CloseStep DecideClose(const FrameCloseState& state)
{
    // With updateReady and guestLogined both true the answer is CloseNow, without a sign-off.
    if (state.updateReady)
        return CloseStep::CloseNow;
    const auto exit = [&] { return state.guestLogined ? CloseStep::SignOffThenWait : CloseStep::CloseNow; };
    if (state.exitRequested)
        return exit();
    if (!state.frameVisible)
        return CloseStep::HideLoginDialog;
    // The user's close choice applies to closing the window on screen.
    switch (NormalizeExitFlag(state.exitFlag)) {
    case EXIT_RELOGIN: return CloseStep::Relogin;
    case EXIT_QUIT: return exit();
    default: return CloseStep::HideFrame;
    }
}
