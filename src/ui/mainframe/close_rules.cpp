#include "ui/mainframe/close_rules.h"

CloseStep DecideClose(const FrameCloseState& state)
{
    if (state.updateReady)
        return CloseStep::CloseNow;
    if (state.exitRequested)
        return state.guestLogined ? CloseStep::SignOffThenWait : CloseStep::CloseNow;
    return state.frameVisible ? CloseStep::HideFrame : CloseStep::HideLoginDialog;
}
