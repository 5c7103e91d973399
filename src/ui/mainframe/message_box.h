#pragma once

#include <QString>

class QWidget;

// A modal message box with the program's title and an OK button ("确定"); it returns when the
// user has closed it. The text is shown as plain text.
void ShowMessageBox(QWidget* parent, const QString& text);
