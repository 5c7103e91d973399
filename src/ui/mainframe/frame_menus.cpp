/*
 * Describes the main window's menu bars as plain data: the kind of the active child gives a menu
 * number, and that number gives a tree of entries which the frame turns into Qt actions. Nothing
 * here keeps state, so each call builds a fresh list that the caller owns. The ids in the entries
 * are the numbers the frame's command handler later receives.
 */
#include "ui/mainframe/frame_menus.h"

namespace {

MenuEntry Item(int id, const char* text)
{
    return MenuEntry{id, text, {}, false};
}

MenuEntry Separator()
{
    return MenuEntry{-1, {}, {}, false};
}

// Children may be commands or separators only, because the frame's menu builder does not descend
// into a second level. Id 0 is what sends a top-level entry down its popup branch.
MenuEntry Popup(const char* text, std::vector<MenuEntry> children)
{
    return MenuEntry{0, text, std::move(children), false};
}

} // namespace

// The quote list and the watchlist share 175, so switching between them makes the frame keep its
// bar instead of rebuilding it.
int MenuIdFor(ChildKind activeChild)
{
    switch (activeChild) {
    case ChildKind::Tracking: return 130;
    case ChildKind::QuoteList:
    case ChildKind::Watchlist: return 175;
    case ChildKind::None: break;
    }
    return 128;
}

std::vector<MenuEntry> FrameMenuLayout(int menuId)
{
    switch (menuId) {
    case 128:
        return {
            Popup("文件(&F)",
                  {Item(ID_FILE_NEW, "新建(&N)\tCtrl+N"), Item(ID_FILE_OPEN, "打开(&O)...\tCtrl+O"),
                   Item(ID_FILE_CLOSE, "关闭(&C)"), Separator(),
                   Item(ID_FILE_PRINT_SETUP, "打印设置(&R)..."), Separator(),
                   Item(ID_APP_EXIT, "退出(&X)")}),
            Item(ID_RELOGIN, "打开登录界面"),
            Item(ID_QUOTE_LIST, "全部A股排名"),
            Item(ID_WATCHLIST, "自选股(&W)"),
            Popup("查看(&V)", {Item(ID_VIEW_STATUS_BAR, "状态栏(&S)")}),
            Popup("帮助(&H)",
                  {Item(ID_HELP_PAGE, "产品帮助(&H)"), Item(ID_ABOUT_PAGE, "关于Quorvex跟踪(&A)"),
                   Separator(), Item(ID_APP_ABOUT, "版本(&B)")}),
        };
    case 130:
        // The tracking view is always there and always active after a login, so without this
        // item the quote list could never be opened.
        return {
            Item(ID_RELOGIN, "切换用户(&Q)"),
            Item(ID_QUOTE_LIST, "全部A股排名"),
            Item(ID_WATCHLIST, "自选股(&W)"),
            Item(ID_SYS_SET, "设置(&S)"),
            Popup("帮助(&H)",
                  {Item(ID_HELP_PAGE, "产品帮助(&H)"), Item(ID_ABOUT_PAGE, "关于Quorvex跟踪(&A)"),
                   Separator(), Item(ID_APP_ABOUT, "版本(&B)")}),
        };
    case 175: {
        // 设置 has to stay the single fixed item: each time the popup opens, the frame removes
        // whatever follows its first item.
        MenuEntry bound = Popup("常用软件", {Item(ID_OUTSOFT_SET, "设置")});
        bound.boundPrograms = true;
        return {
            Item(ID_RELOGIN, "切换用户"),
            Item(ID_QUOTE_LIST, "全部A股排名"),
            Item(ID_WATCHLIST, "自选股(&W)"),
            Item(ID_SYS_SET, "设置(&S)"),
            bound,
            Popup("查看(&V)", {Item(ID_VIEW_STATUS_BAR, "状态栏(&S)")}),
            Popup("窗口(&W)", {Item(ID_WINDOW_CASCADE, "层叠(&C)"), Item(ID_WINDOW_TILE_HORZ, "平铺(&T)")}),
            Popup("帮助(&H)", {Item(ID_APP_ABOUT, "关于 Quorvex(&A)...")}),
        };
    }
    default:
        return {};
    }
}
