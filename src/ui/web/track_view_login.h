#pragma once

#include "ui/web/track_view.h"

class CLoginDlgV2;

// The tracking view's hooks that reach the login logic (flags, user, failure message). The
// link's two requests and the addresses are left for the caller to fill.
TrackViewHooks TrackViewHooksForLogin(CLoginDlgV2& login);
