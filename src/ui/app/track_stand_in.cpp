/*
 * Shows the state of the user's validation as centred text: a waiting line at first, then success
 * with the main page's address, or failure, whenever the validator reports.
 */
#include "ui/app/track_stand_in.h"

#include "app/settings.h"

TrackStandIn::TrackStandIn(CLoginDlgV2& logic, CMySocket& link, QWidget* parent)
    : QLabel(parent), m_validator(logic, link, this)
{
    setAlignment(Qt::AlignCenter);
    setText(QStringLiteral("正在验证用户…"));
    connect(&m_validator, &WebValidator::validated, this, [this](bool ok) {
        setText(ok ? QStringLiteral("用户验证成功。\n%1")
                         .arg(QString::fromStdString(CSettings::GetInstance().MainPageAddress()))
                   : QStringLiteral("用户验证失败。"));
    });
}
