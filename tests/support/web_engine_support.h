#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QString>
#include <QtGlobal>

// The engine cannot use its sandbox as root, and a virtual display has no GPU. This must be in
// place before the application object is made, so it runs at static initialisation.
inline const bool kWebEngineFlagsSet = [] {
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    return true;
}();

// Whether the engine's helper process is there to show pages at all.
inline bool EngineInstalled()
{
    const QString fromEnv = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnv.isEmpty())
        return QFileInfo(fromEnv).isExecutable();
    return QFileInfo(QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess"))
        .isExecutable();
}
