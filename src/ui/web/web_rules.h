#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <QRect>
#include <QString>
#include <QUrl>

// The rules of the tracking view and the browser windows that depend on nothing but their
// inputs. Addresses are compared as the text QUrl::toString() gives; every test is a
// case-sensitive substring test.

// ---- addresses ----------------------------------------------------------------------------

// The validation page: the template (%s user, %s token, %d build) filled with the user name
// encoded by UrlEncodeParam, the session token and the build number. GBK in, GBK out.
std::string BuildValidateAddress(std::string_view validateTemplate, std::string_view user,
                                 std::string_view token, int32_t buildNumber);
// The main page followed by "?x=" and the seconds since 1970, so that no cache answers it.
std::string BuildMainPageAddress(std::string_view mainPage, int64_t secondsSince1970);
// An address of the program (GBK) as a URL. Percent-escapes already in it stay as they are;
// blanks and other characters a URL cannot hold are escaped as a browser would.
QUrl WebAddressToUrl(std::string_view gbkAddress);
// The URL as the rules compare it.
QString AddressText(const QUrl& url);

// ---- tracking view ------------------------------------------------------------------------

// The answer of the validation page: it begins with "Succeed" (nothing before it, not even
// a blank).
bool ValidationSucceeded(const QString& sourceText);

// The validation page's address.
bool IsValidationPage(const QString& address);

enum class DocumentCompleteAction {
    None,
    CheckValidation, // read the page's source and test it
    RequestPopMsgs,  // ask for the pop-up message nodes and mark them asked for
};
// What a completed document asks for. `webMainUrl` empty means that rule is off.
DocumentCompleteAction DecideDocumentComplete(const QString& address, const QString& webMainUrl,
                                              bool popMsgSubscribed);

// Typing belongs to the page on the paper-search page, and stays with it while that page
// shows its date picker.
bool NextPageTakesKeys(bool pageTakesKeys, const QString& address);

enum class PopMsgLinkTarget {
    None,          // no link
    BrowserWindow, // the chosen domain + link in the browser window
    TrackView,     // the open-url address filled with the link, in the tracking view
};
PopMsgLinkTarget ChoosePopMsgLinkTarget(std::string_view link);

// ---- browser windows ----------------------------------------------------------------------

// Addresses that the system's own browser opens instead of a browser window.
bool OpensInSystemBrowser(const QString& address);
// Message pages open at 800 x 600.
bool IsMessagePage(const QString& address);

// The engine names a page without a title after its address, which can carry a user's name
// and session token: such a title is not shown as a caption nor written to the log.
bool IsAddressTitle(const QString& title, const QUrl& url);
constexpr int kMessagePageWidth = 800;
constexpr int kMessagePageHeight = 600;

// Where a browser window goes: `frame` is the window's outer rectangle, `workArea` the
// desktop's work area. The width is the smaller of 1022 and the work area's right edge; the
// left edge stays unless the window would pass that right edge (then it becomes 2); the top
// edge stays; the height is 0.6 of the width, cut to a whole number. A work area whose right
// edge is not right of zero leaves the window as it is.
QRect PlaceBrowserWindow(const QRect& frame, const QRect& workArea);
constexpr int kBrowserMaxWidth = 1022;
constexpr int kBrowserFallbackLeft = 2;
