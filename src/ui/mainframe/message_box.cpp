#include "ui/mainframe/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "ui/ui_resources.h"

void ShowMessageBox(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, LoadStringResource(IDR_MAINFRAME), text, QMessageBox::Ok, parent);
    // Texts may carry what a server or a script wrote: never read as markup.
    box.setTextFormat(Qt::PlainText);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok))
        ok->setText(QString::fromUtf8("确定"));
    box.exec();
}
