/*
 * Wraps the current style in a proxy that answers one hint itself.
 */
#include "ui/ui_style.h"

#include <QApplication>
#include <QProxyStyle>

namespace {

class CClientStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_MenuBar_AltKeyNavigation)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

// The base style is created anew from its name, since setStyle deletes the application's old style
// and a proxy around that one would dangle.
void InstallClientStyle(QApplication& app)
{
    // The application takes ownership of the style.
    app.setStyle(new CClientStyle(app.style()->name()));
}
