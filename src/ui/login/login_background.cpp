/*
 * Uses the picture on disk when Qt can decode it, otherwise logs the failure and falls back; an
 * empty name goes straight to the built-in bitmap with no log line.
 */
#include "ui/login/login_background.h"

#include <QImage>

#include "platform/diag_log.h"
#include "ui/ui_resources.h"

QPixmap LoadLoginBackground(const std::string& pictureFile)
{
    QImage image;
    if (!pictureFile.empty() && image.load(QString::fromStdString(pictureFile)) && !image.isNull())
        return QPixmap::fromImage(image);
    if (!pictureFile.empty())
        DiagLogf("login background %s not readable, using the built-in picture", pictureFile.c_str());
    return LoadBitmapResource(IDB_LOGIN_BG);
}
