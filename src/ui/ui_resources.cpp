#include "ui/ui_resources.h"

#include <QFile>
#include <QGuiApplication>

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

namespace {

// "name.ext" -> "name@2x.ext": the picture drawn at twice the size.
QString DoubleSizeName(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
}

} // namespace

QPixmap LoadBitmapResource(int id)
{
    return LoadBitmapResource(id, qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                      ? qApp->devicePixelRatio()
                                      : 1.0);
}

QPixmap LoadBitmapResource(int id, qreal devicePixelRatio)
{
    EnsureResources();
    QString path;
    switch (id) {
    case 329: path = QStringLiteral(":/res/bitmap329.bmp"); break;
    case 330: path = QStringLiteral(":/res/bitmap330.png"); break;
    case 355: path = QStringLiteral(":/res/bitmap355.bmp"); break;
    case 356: path = QStringLiteral(":/res/bitmap356.png"); break;
    case 357: path = QStringLiteral(":/res/bitmap357.png"); break;
    case 358: path = QStringLiteral(":/res/bitmap358.png"); break;
    case IDB_POPMSG_IGNORE: path = QStringLiteral(":/res/bitmap348.png"); break;
    case IDB_POPMSG_VIEW: path = QStringLiteral(":/res/bitmap349.png"); break;
    case IDB_POPMSG_CLOSE: path = QStringLiteral(":/res/bitmap352.png"); break;
    case IDB_POPMSG_BG: path = QStringLiteral(":/res/bitmap32773.bmp"); break;
    default: return {};
    }
    // On a high-density screen the picture drawn at 2x stays sharp where the 1x one would be
    // scaled up; it keeps the 1x picture's size in the layout.
    if (devicePixelRatio > 1.0) {
        QPixmap sharp(DoubleSizeName(path));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return QPixmap(path);
}

QIcon LoadIconResource(int id)
{
    EnsureResources();
    if (id != IDR_MAINFRAME && id != IDR_TRAY && id != IDR_TRAY2)
        return {};
    // Each size also drawn at 2x, so a high-density screen finds its pixels among the sizes.
    QIcon icon;
    for (int size : {16, 32, 48}) {
        const QString path = QStringLiteral(":/res/icon%1_%2.png").arg(id).arg(size);
        for (const QString& file : {path, DoubleSizeName(path)}) {
            if (QFile::exists(file))
                icon.addPixmap(QPixmap(file));
        }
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
