#pragma once

#include <QLabel>

#include "app/web_validator.h"

// The first child of the main frame until the embedded tracking page is part of the client:
// it validates each login with the service's page over HTTP (and so subscribes the index,
// code-table and pop-up nodes) and says where the service's pages are.
class TrackStandIn : public QLabel {
    Q_OBJECT
public:
    TrackStandIn(CLoginDlgV2& logic, CMySocket& link, QWidget* parent = nullptr);
    void Validate() { m_validator.Validate(); }

private:
    WebValidator m_validator;
};
