#pragma once

#include <string>

#include <QPoint>
#include <QRect>
#include <QSize>

struct CodeMatch;

// The rules of the keyboard helper that do not need a window.

// A result row: code, name and initials with nine spaces between them (GBK).
std::string KeyHelperRowText(const CodeMatch& match);

// Where the helper's frame goes: its right edge 16 pixels and its bottom edge 10 pixels
// inside the work area's right and bottom edges.
constexpr int kKeyHelperRightInset = 16;
constexpr int kKeyHelperBottomInset = 10;
QPoint KeyHelperTopLeft(const QRect& workArea, const QSize& frameSize);

// Up (step -1) and Down (+1) in a list of `count` rows with `selected` selected (-1: none):
// the row selected afterwards. Nothing moves without a selection or past either end.
int KeyHelperMoveSelection(int selected, int count, int step);
