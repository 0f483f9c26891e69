/*
 * Builds the HTML shell that frames the hosted chat, the script statements sent to it, and the
 * rules for which addresses belong to the chat and which go to the browser. build() writes the
 * frame's address and origin into the shell as JSON, and the shell's script defines a function
 * that posts messages to that origin alone. The tell and theme statements call that function, so
 * its name and arguments must stay the same in both places.
 */
#include "ui/dashboard/support_chat_page.h"

#include "core/app_config.h"
#include "ui/kit/theme.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>

namespace SupportChatPage {

namespace {

// The shell: one full-size frame showing the hosted chat page. Messages from
// the frame are not relayed from here: this world is shared with the frame
// (same origin), so the listener that checks them and reaches the
// application runs in the web backend's isolated world instead.
constexpr char16_t chatShellTemplate[] = uR"ZOVED(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Zoved support</title>
<style>
:root { color-scheme: light dark; }
html, body { margin: 0; padding: 0; height: 100%; background: Canvas; }
iframe { display: block; width: 100%; height: 100%; border: 0; }
</style>
</head>
<body>
<script>
(function () {
  var config = __ZOVED_CHAT_CONFIG__;
  var frame = document.createElement('iframe');
  frame.title = 'Zoved support chat';
  frame.setAttribute('allow', 'clipboard-write; microphone');
  frame.src = config.src;
  document.body.appendChild(frame);
  window.zovedTellChat = function (type, mode) {
    if (!frame.contentWindow) return;
    frame.contentWindow.postMessage({ source: 'zoved-app', type: type, mode: mode }, config.origin);
  };
})();
</script>
</body>
</html>
)ZOVED";

// Must match the word in the template exactly, or the shell keeps it as an undefined name and
// makes no frame.
const QString chatConfigPlaceholder = QStringLiteral("__ZOVED_CHAT_CONFIG__");

// Query values as URL query items carry them; "+" is encoded here, which
// is what replacing it by "%2B" afterwards gives.
QByteArray chatQueryValue(const QString& value) { return QUrl::toPercentEncoding(value, "!$'()*,;:@/?"); }

std::optional<QUrl> chatFrameAddress(const QString& chatKey, const QString& email, const QString& nickname,
                                     const QString& colorMode) {
  QUrl url(AppConfig::supportChatFrameURL(), QUrl::StrictMode);
  // Scheme and host are required because build() derives the page's origin from them.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  std::vector<std::pair<QByteArray, QString>> items = {{"website_id", AppConfig::crispWebsiteID()},
                                                       {"token_id", chatKey},
                                                       {"user_email", email},
                                                       {"color_mode", colorMode}};
  // Without a nickname the item is left out entirely and not sent empty.
  if (!nickname.isEmpty()) items.emplace_back("user_nickname", nickname);
  QByteArray query;
  for (const auto& [key, value] : items) {
    if (!query.isEmpty()) query += '&';
    // Values are encoded before joining, so they cannot begin another item: "Ana B&C" becomes
    // "Ana%20B%26C".
    query += key + '=' + chatQueryValue(value);
  }
  query.replace("+", "%2B");
  // Replaces any query the configured address already had.
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace

std::optional<Built> build(const QString& chatKey, const QString& email, const QString& nickname,
                           const QString& colorMode) {
  const std::optional<QUrl> frame = chatFrameAddress(chatKey, email, nickname, colorMode);
  if (!frame) return std::nullopt;
  const QString src = frame->toString(QUrl::FullyEncoded);

  QUrl base;
  base.setScheme(frame->scheme());
  base.setHost(frame->host());
  // QUrl gives -1 when the address names no port, and then the base has none either.
  if (frame->port() != -1) base.setPort(frame->port());
  base.setPath(QStringLiteral("/"));
  if (!base.isValid()) return std::nullopt;
  QString origin = base.toString(QUrl::FullyEncoded);
  // Removes the "/" set as the path above, since an origin ends after the host or port.
  origin.chop(1);

  const QJsonObject config{{QStringLiteral("src"), src}, {QStringLiteral("origin"), origin}};
  QString configText = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
  if (configText.isEmpty()) return std::nullopt;
  // A "</" in the configuration could end the script element early. In a JavaScript string "<\/"
  // means the same text.
  configText.replace(QStringLiteral("</"), QStringLiteral("<\\/"));

  QString html = QString::fromUtf16(chatShellTemplate);
  html.replace(chatConfigPlaceholder, configText);
  return Built{html, base};
}

QString colorMode() { return Theme::shared().isDark() ? QStringLiteral("dark") : QStringLiteral("light"); }

QString tellStatement(const QString& type) {
  // The type goes between the quotes unescaped, so it must be a plain word such as "open". The
  // test in front makes the statement do nothing until the shell's script has run.
  return QStringLiteral("window.zovedTellChat && window.zovedTellChat('%1')").arg(type);
}

QString themeStatement(const QString& colorMode) {
  return QStringLiteral("window.zovedTellChat && window.zovedTellChat('theme', '%1')").arg(colorMode);
}

bool isChatOrigin(const QUrl& chatOrigin, const QUrl& origin) {
  // Before a page has been loaded there is no chat origin, and then no origin matches.
  if (chatOrigin.isEmpty() || !chatOrigin.isValid()) return false;
  // An absent port is treated as 0, so -1 and 0 are equal. A written 443 still differs from an
  // absent port, even for https.
  const int expectedPort = chatOrigin.port() == -1 ? 0 : chatOrigin.port();
  const int port = origin.port() == -1 ? 0 : origin.port();
  return origin.scheme() == chatOrigin.scheme() && origin.host() == chatOrigin.host() && port == expectedPort;
}

bool leavesPage(const QUrl& chatOrigin, const QUrl& url, bool userActivatedLink, bool mainFrame) {
  // Absent parts are empty strings here, so two absent values are equal
  // and one absent value differs. Ports do not count.
  const bool sameSite = url.host() == chatOrigin.host() && url.scheme() == chatOrigin.scheme();
  // A foreign address leaves the page when a link was clicked or the main frame would go there. A
  // frame that moves to another site by itself stays, as does every address of the chat's own
  // site.
  return !sameSite && (userActivatedLink || mainFrame);
}

bool openInBrowser(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (url.isEmpty() || !url.isValid()) return false;
  // Other schemes, such as file, are refused and not handed to the desktop, which would start
  // whatever program is registered for them.
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto")) {
    return false;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace SupportChatPage
