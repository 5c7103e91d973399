#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// Resource numbers of the client's pictures, icons, menus and dialogs.
enum ResourceId : int {
    IDR_MAINFRAME = 128,  // window icon, main menu, title
    IDR_TRACKTYPE = 130,  // menu while the tracking view is active
    IDR_QUOTETYPE = 175,  // menu while the quote list is active
    IDR_TRAY = 341,       // tray icon (eye in a red ring), tray menu, tray tip
    IDD_LOGIN = 353,      // login dialog
    IDB_LOGIN_BG = 355,   // built-in login background
    IDR_TRAY2 = 359,      // tray icon while blinking (eye in a blue ring)
    IDB_POPMSG_IGNORE = 348, // pop-up button 忽略
    IDB_POPMSG_VIEW = 349,   // pop-up button 查看
    IDB_POPMSG_CLOSE = 352,  // pop-up button 关闭
    IDB_POPMSG_BG = 32773,   // pop-up background, key colour RGB(236,233,216) at its corners
};

// The bitmap with the given number (329, 330, 348, 349, 352, 355..358, 32773); a null pixmap
// for an unknown number. Above a device pixel ratio of 1 it is the picture drawn at 2x when there is
// one, with a device pixel ratio of 2, so its deviceIndependentSize() is the 1x picture's size.
// Without a ratio, the application's.
QPixmap LoadBitmapResource(int id);
QPixmap LoadBitmapResource(int id, qreal devicePixelRatio);

// The icon with the given number (128, 341, 359) in all its drawn sizes (16, 32 and 48, each
// also at 2x); null when unknown.
QIcon LoadIconResource(int id);

// The string-table entry with the given number; empty when there is none (as for 359).
QString LoadStringResource(int id);

// The product's name as the windows show it.
inline constexpr const char* kProductName = "Quorvex";
