/*
 * Stateless rules for the web views: they build addresses, sort pages and links by fragments of
 * their address, and place and title windows. GBK text becomes a QUrl in WebAddressToUrl, while
 * the page tests take QString text. The fragment tests are case-sensitive, and where several could
 * match, their order decides.
 */
#include "ui/web/web_rules.h"

#include <algorithm>

#include "platform/address_template.h"
#include "platform/gbk.h"
#include "platform/url_encode.h"

std::string BuildValidateAddress(std::string_view validateTemplate, std::string_view user,
                                 std::string_view token, int32_t buildNumber)
{
    // Only the user is encoded here; the token goes in as it comes. The values are listed in the
    // template's order: user, token, build.
    const std::string encodedUser = UrlEncodeParam(user);
    const std::string build = std::to_string(buildNumber);
    return FillAddressTemplate(validateTemplate, {encodedUser, token, build});
}

std::string BuildMainPageAddress(std::string_view mainPage, int64_t secondsSince1970)
{
    return std::string(mainPage) + "?x=" + std::to_string(secondsSince1970);
}

QUrl WebAddressToUrl(std::string_view gbkAddress)
{
    return QUrl(QString::fromStdString(GbkToUtf8(gbkAddress)).trimmed(), QUrl::TolerantMode);
}

QString AddressText(const QUrl& url)
{
    return url.toString();
}

bool ValidationSucceeded(const QString& sourceText)
{
    // The text must begin with the word: a leading blank or an empty text counts as failure.
    return sourceText.startsWith(QLatin1String("Succeed"));
}

bool IsValidationPage(const QString& address)
{
    return address.contains(QLatin1String("UserCenter/Validate.aspx"));
}

DocumentCompleteAction DecideDocumentComplete(const QString& address, const QString& webMainUrl,
                                              bool popMsgSubscribed)
{
    // Tested first, so a validation page is still checked when pop-up messages are already
    // subscribed.
    if (IsValidationPage(address))
        return DocumentCompleteAction::CheckValidation;
    if (address.contains(QLatin1String("SessionOut.aspx")) || popMsgSubscribed)
        return DocumentCompleteAction::None;
    // Every string contains the empty one, so without the isEmpty test an unset address would make
    // each page the main page.
    const bool mainPage = (!webMainUrl.isEmpty() && address.contains(webMainUrl))
        || address.endsWith(QLatin1String("Nuvaro/Track3/Default.aspx"))
        || address.contains(QLatin1String("NewIndex.aspx"));
    return mainPage ? DocumentCompleteAction::RequestPopMsgs : DocumentCompleteAction::None;
}

bool NextPageTakesKeys(bool pageTakesKeys, const QString& address)
{
    if (address.contains(QLatin1String("Paper_search.aspx?")))
        return true;
    // The date picker keeps the state of the page before it; any other address clears it.
    return pageTakesKeys && address.contains(QLatin1String("My97DatePicker.htm"));
}

PopMsgLinkTarget ChoosePopMsgLinkTarget(std::string_view link)
{
    if (link.empty())
        return PopMsgLinkTarget::None;
    if (link.find("MessageView.aspx?") != std::string_view::npos
        || link.find("Message/Message.aspx?") != std::string_view::npos)
        return PopMsgLinkTarget::BrowserWindow;
    return PopMsgLinkTarget::TrackView;
}

bool OpensInSystemBrowser(const QString& address)
{
    return address.contains(QLatin1String("/register/"))
        || address.contains(QLatin1String("?openclient=1"));
}

bool IsMessagePage(const QString& address)
{
    return address.contains(QLatin1String("Message.aspx?"));
}

QRect PlaceBrowserWindow(const QRect& frame, const QRect& workArea)
{
    // Edges as the desktop counts them: the right edge is one past the last column.
    const int workRight = workArea.x() + workArea.width();
    const int width = std::min(kBrowserMaxWidth, workRight);
    if (width <= 0)
        return frame;
    int left = frame.x();
    // A window that just touches the right edge keeps its place.
    if (left + width > workRight)
        left = kBrowserFallbackLeft;
    // Multiplying first keeps the integer division exact to the pixel: width 1001 gives 3003 / 5 =
    // 600.
    const int height = width * 3 / 5;
    return QRect(left, frame.y(), width, height);
}

bool IsAddressTitle(const QString& title, const QUrl& url)
{
    if (title.isEmpty() || url.isEmpty())
        return false;
    if (title == url.toString() || title == url.toString(QUrl::FullyEncoded) || title == url.toDisplayString())
        return true;
    // The engine's own name for an untitled page: the address from its host on.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return false;
    // port() is -1 when the address names none. With host h and port 8080, "h:8080/a" matches but
    // "h:80801" does not, thanks to the slash.
    const QString authority = url.port() >= 0 ? host + QLatin1Char(':') + QString::number(url.port()) : host;
    return title == authority || title.startsWith(authority + QLatin1Char('/'));
}
