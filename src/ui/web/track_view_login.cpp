/*
 * Ties the tracking view's hooks to the login logic through lambdas holding a plain pointer, so
 * `login` must outlive every copy of the returned hooks.
 */
#include "ui/web/track_view_login.h"

#include "login/login_logic.h"

TrackViewHooks TrackViewHooksForLogin(CLoginDlgV2& login)
{
    TrackViewHooks h;
    CLoginDlgV2* l = &login;
    h.logined = [l] { return l->IsLogined(); };
    h.trimmedUser = [l] { return l->TrimmedUser(); };
    h.setWebValidated = [l] { l->SetWebValidated(true); };
    h.popMsgSubscribed = [l] { return l->IsPopMsgSubscribed(); };
    h.setPopMsgSubscribed = [l] { l->SetPopMsgSubscribed(true); };
    h.loginLogic = l;
    return h;
}
