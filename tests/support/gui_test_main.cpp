#include <gtest/gtest.h>

#include <QApplication>

#include "ui/ui_fonts.h"

// Widget tests need a QApplication; they run on the offscreen platform unless told otherwise.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    InstallChineseFontFallback(app);
    return RUN_ALL_TESTS();
}
