#pragma once

#include <QEvent>
#include <QString>

// What a browser does with one input event before the page sees it. The page is meant to
// behave like a screen of the program: no browser shortcuts, no reload, no context menu, no
// dragging, no links opened in new windows by Shift or Ctrl clicks. Only the main window's
// accelerators for saving and printing the page (Ctrl+S, Ctrl+P) reach the window.
enum class InputVerdict {
    Pass,           // normal processing
    Drop,           // the page never sees it
    TypedCharacter, // the page sees it first; then it may go to the keyboard helper
};

// The parts of an input event the rules look at.
struct BrowserInput {
    QEvent::Type type = QEvent::None;
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    Qt::MouseButton button = Qt::NoButton; // the button that changed (press, release, double click)
    Qt::MouseButtons buttons;              // the buttons held
    QString text;                          // the text a key produces
};

BrowserInput DescribeInput(const QEvent& event);
InputVerdict DecideBrowserInput(const BrowserInput& input);
