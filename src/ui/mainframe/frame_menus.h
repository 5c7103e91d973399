#pragma once

#include <string>
#include <vector>

class QMenuBar;

// Commands of the main frame's menus.
enum FrameCommand : int {
    ID_RELOGIN = 32772,
    ID_QUOTE_LIST = 32775,
    ID_WATCHLIST = 32776, // 自选股 (F6)
    ID_OUTSOFT_SET = 32784,
    ID_OUTSOFT_FIRST = 32790, // run-time items under "常用软件", up to ID_OUTSOFT_LAST
    ID_OUTSOFT_LAST = 32800,
    ID_SYS_SET = 32809,
    ID_HELP_PAGE = 32811,
    ID_ABOUT_PAGE = 32813,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_SAVE = 57603,       // the tracking view's page: save as (Ctrl+S)
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,         // the tracking view's page: print with the dialog (Ctrl+P)
    ID_FILE_PRINT_DIRECT = 57608,  // print on the default printer
    ID_FILE_PRINT_PREVIEW = 57609, // print preview
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_VIEW_STATUS_BAR = 59393,
};

// The kind of the active child window selects the menu.
enum class ChildKind { None, Tracking, QuoteList, Watchlist };

// 128 with no child window, 130 while the tracking view is active, 175 for the quote list and
// the 自选股.
int MenuIdFor(ChildKind activeChild);

// One entry of a menu: a command (id > 0), a popup (id 0 with children), or a separator
// (id -1). Texts in UTF-8 with "&" marking the mnemonic and "\t" before a shortcut's text.
struct MenuEntry {
    int id = 0;
    std::string text;
    std::vector<MenuEntry> children;
    // Marks the popup that takes the bound programs at run time.
    bool boundPrograms = false;
};

// The entries of menu 128, 130 or 175 (empty for another number).
std::vector<MenuEntry> FrameMenuLayout(int menuId);
