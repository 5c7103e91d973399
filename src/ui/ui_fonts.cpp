/*
 * Appends the Chinese family after the existing ones, which keep priority; a repeated call finds
 * it present and adds nothing.
 */
#include "ui/ui_fonts.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

void InstallChineseFontFallback(QApplication& app)
{
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    if (!families.contains(QString::fromUtf8(kChineseFontFamily)))
        families << QString::fromUtf8(kChineseFontFamily);
    font.setFamilies(families);
    app.setFont(font);
}
