#include "ui/ui_resources.h"

#include <QFile>

// Resources compiled into a static library are registered only once something asks for them.
// (Outside any namespace: the macro declares the registration function in its scope.)
static void EnsureResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}

QPixmap LoadBitmapResource(int id)
{
    EnsureResources();
    switch (id) {
    case 329: return QPixmap(QStringLiteral(":/res/bitmap329.bmp"));
    case 330: return QPixmap(QStringLiteral(":/res/bitmap330.png"));
    case 355: return QPixmap(QStringLiteral(":/res/bitmap355.bmp"));
    case 356: return QPixmap(QStringLiteral(":/res/bitmap356.png"));
    case 357: return QPixmap(QStringLiteral(":/res/bitmap357.png"));
    case 358: return QPixmap(QStringLiteral(":/res/bitmap358.png"));
    case IDB_POPMSG_IGNORE: return QPixmap(QStringLiteral(":/res/bitmap348.png"));
    case IDB_POPMSG_VIEW: return QPixmap(QStringLiteral(":/res/bitmap349.png"));
    case IDB_POPMSG_CLOSE: return QPixmap(QStringLiteral(":/res/bitmap352.png"));
    case IDB_POPMSG_BG: return QPixmap(QStringLiteral(":/res/bitmap32773.bmp"));
    default: return {};
    }
}

QIcon LoadIconResource(int id)
{
    EnsureResources();
    if (id != IDR_MAINFRAME && id != IDR_TRAY && id != IDR_TRAY2)
        return {};
    QIcon icon;
    for (int size : {16, 32, 48}) {
        const QString path = QStringLiteral(":/res/icon%1_%2.png").arg(id).arg(size);
        if (QFile::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

QString LoadStringResource(int id)
{
    switch (id) {
    case IDR_MAINFRAME:
    case IDR_TRAY: return QString::fromUtf8(kProductName);
    default: return {};
    }
}
