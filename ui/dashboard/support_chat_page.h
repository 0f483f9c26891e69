#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The support chat's own page: a shell whose one full-size frame shows the
// account service's hosted chat page, relaying messages both ways; and the
// rules for where that page may go. Pure, except `colorMode()` (the theme)
// and `openInBrowser()`.
namespace SupportChatPage {

struct Built {
  QString html;
  QUrl baseURL;  // the chat origin and "/"
};

// The shell for the signed-in user's chat key, e-mail, nickname (left out
// when empty) and colour mode; none when the frame address is not usable.
std::optional<Built> build(const QString& chatKey, const QString& email, const QString& nickname,
                           const QString& colorMode);
// "dark" or "light", after the application's appearance.
QString colorMode();

// The statements the application sends to the page's frame.
QString tellStatement(const QString& type);  // "open" or "close"
QString themeStatement(const QString& colorMode);

// Whether a security origin (scheme, host, port; port -1 or 0: none) is the
// chat origin; false without a chat origin.
bool isChatOrigin(const QUrl& chatOrigin, const QUrl& origin);
// Whether a navigation to `url` leaves the page for the browser.
bool leavesPage(const QUrl& chatOrigin, const QUrl& url, bool userActivatedLink, bool mainFrame);
// Hands https, http and mailto links to the desktop; drops anything else.
// True when handed over.
bool openInBrowser(const QUrl& url);

}  // namespace SupportChatPage
