#include "ui/web/web_key_helper.h"

#include <utility>

namespace {

WebKeyHelperFunction& Installed()
{
    static WebKeyHelperFunction show;
    return show;
}

} // namespace

void SetWebKeyHelper(WebKeyHelperFunction show)
{
    Installed() = std::move(show);
}

void WebKeyHelperShow(QWidget* parent, const QString& text)
{
    // A copy: the helper runs modally and may be replaced while it runs.
    const WebKeyHelperFunction show = Installed();
    if (show)
        show(parent, text);
}
