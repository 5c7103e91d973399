#pragma once

#include <functional>

#include <QString>

class QWidget;

// The keyboard helper as the web views reach it: a character typed on a page outside any text
// field opens it (or goes on with it). The helper's window lives with the quote list; the
// program installs its entry point here once at start-up.
using WebKeyHelperFunction = std::function<void(QWidget* parent, const QString& firstText)>;

void SetWebKeyHelper(WebKeyHelperFunction show);
// Calls the installed helper; without one the character stays with the page alone.
void WebKeyHelperShow(QWidget* parent, const QString& text);
