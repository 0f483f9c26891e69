/*
 * Turns a helper path and a bundle identifier into the texts and links that register the helper
 * with AI applications, and looks on disk for those applications. strings() fixes the server name
 * once, and the methods of Strings build each snippet, command or link from it on demand.
 * Detection takes one of two routes: a desktop entry for applications with a bundle identifier, a
 * search of fixed folders for command-line tools. Apart from constant lists nothing is cached, so
 * an application installed later is found by the next call.
 */
#include "meetings/mcp/meet_mcp_setup.h"

#include "mcpwire/meet_mcp_wire.h"
#include "platform/apps/application_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace MeetMCPSetup {

namespace {

// Percent-encodes every byte of the UTF-8 text but ASCII letters and digits.
QString percentEncodedAlphanumerics(const QByteArray& utf8) {
  static const char hex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    // char may be signed: a UTF-8 byte such as 0xC3 would be negative and its shift would index
    // before the table. As an unsigned value, "+" (0x2B) gives hex[2] and hex[11], so "%2B".
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
      out += QLatin1Char(static_cast<char>(byte));
    } else {
      out += QLatin1Char('%');
      out += QLatin1Char(hex[byte >> 4]);
      out += QLatin1Char(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::optional<QUrl> strictURL(const QString& text) {
  // The callers pass text that is already percent-encoded, so it is parsed as encoded. Strict mode
  // refuses malformed text instead of repairing it.
  const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

QString expandedHome(const QString& folder) {
  if (folder == QLatin1String("~")) return QDir::homePath();
  // mid(1) drops only the tilde and keeps the slash. Forms such as "~name/bin" are returned
  // unchanged.
  if (folder.startsWith(QLatin1String("~/"))) return QDir::homePath() + folder.mid(1);
  return folder;
}

}  // namespace

const std::vector<App>& allCases() {
  // appFromRawValue searches this list, so an App value left out of it could not be read back from
  // its stored name.
  static const std::vector<App> cases{App::claudeDesktop, App::cursor,     App::raycast, App::chatgpt,
                                      App::perplexity,    App::claudeCode, App::gemini};
  return cases;
}

QString rawValue(App app) {
  switch (app) {
    case App::claudeDesktop: return QStringLiteral("claudeDesktop");
    case App::cursor: return QStringLiteral("cursor");
    case App::raycast: return QStringLiteral("raycast");
    case App::chatgpt: return QStringLiteral("chatgpt");
    case App::perplexity: return QStringLiteral("perplexity");
    case App::claudeCode: return QStringLiteral("claudeCode");
    case App::gemini: return QStringLiteral("gemini");
  }
  return {};
}

std::optional<App> appFromRawValue(const QString& raw) {
  for (const App app : allCases()) {
    if (rawValue(app) == raw) return app;
  }
  return std::nullopt;
}

std::optional<QString> bundleID(App app) {
  switch (app) {
    case App::claudeDesktop: return QStringLiteral("com.anthropic.claudefordesktop");
    case App::cursor: return QStringLiteral("com.todesktop.230313mzl4w4u92");
    case App::raycast: return QStringLiteral("com.raycast.macos");
    case App::chatgpt: return QStringLiteral("com.openai.chat");
    case App::perplexity: return QStringLiteral("ai.perplexity.mac");
    case App::claudeCode:
    case App::gemini: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> cliName(App app) {
  switch (app) {
    case App::claudeCode: return QStringLiteral("claude");
    case App::gemini: return QStringLiteral("gemini");
    default: return std::nullopt;
  }
}

QString shellQuoted(const QString& text) {
  QString inner = text;
  // Runs before the outer quotes are added, so those stay unescaped. The text it's becomes
  // 'it'\''s': the quoted part closes, an escaped quote follows, and a new quoted part opens.
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString Strings::claudeDesktopSnippet() const {
  // QJsonObject keeps its keys sorted and QJsonDocument leaves "/" alone.
  const QJsonObject server{{QStringLiteral("command"), helperPath}};
  const QJsonObject root{{QStringLiteral("mcpServers"), QJsonObject{{serverName, server}}}};
  return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Indented));
}

QString Strings::claudeCodeCommand() const {
  // "--" ends the client's own options, so the path after it is taken as the command to start.
  // Only the path is quoted; the server name goes in bare and must therefore hold no character
  // special to a shell.
  return QStringLiteral("claude mcp add --scope user ") + serverName + QStringLiteral(" -- ") + shellQuoted(helperPath);
}

QString Strings::geminiCommand() const {
  return QStringLiteral("gemini mcp add ") + serverName + QLatin1Char(' ') + shellQuoted(helperPath);
}

std::optional<QUrl> Strings::cursorInstallURL() const {
  const QByteArray config =
      QJsonDocument(QJsonObject{{QStringLiteral("command"), helperPath}}).toJson(QJsonDocument::Compact);
  // Base64 can hold "+", "/" and "=", which have meanings of their own in a query, so the encoded
  // configuration is escaped once more.
  const QString encoded = percentEncodedAlphanumerics(config.toBase64());
  return strictURL(QStringLiteral("cursor://anysphere.cursor-deeplink/mcp/install?name=") + serverName +
                   QStringLiteral("&config=") + encoded);
}

std::optional<QUrl> Strings::raycastInstallURL() const {
  const QJsonObject config{{QStringLiteral("command"), helperPath},
                           {QStringLiteral("name"), serverName},
                           {QStringLiteral("type"), QStringLiteral("stdio")}};
  const QByteArray text = QJsonDocument(config).toJson(QJsonDocument::Compact);
  // The whole query is the escaped JSON with no key before it, unlike the Cursor link: "{" is sent
  // as "%7B" and each double quote as "%22".
  return strictURL(QStringLiteral("raycast://mcp/install?") + percentEncodedAlphanumerics(text));
}

Strings strings(const QString& helperPath, const QString& bundleID) {
  // bundleURL derives its file name through the same serverName call, so the registered name and
  // the package name agree for one bundle identifier.
  return {QString::fromStdString(MeetMCPWire::serverName(bundleID.toStdString())), helperPath, bundleID};
}

std::optional<QString> bundleURL(const QString& resourcesDir, const QString& bundleID) {
  const QString path = resourcesDir + QLatin1Char('/') +
                       QString::fromStdString(MeetMCPWire::serverName(bundleID.toStdString())) +
                       QStringLiteral(".mcpb");
  if (!QFileInfo(path).isFile()) return std::nullopt;
  return path;
}

const QStringList& cliDirectories() {
  // Homebrew on Linux lives under /home/linuxbrew, not /opt/homebrew.
  static const QStringList dirs{QStringLiteral("~/.local/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                                QStringLiteral("/usr/local/bin"), QStringLiteral("~/.npm-global/bin"),
                                QStringLiteral("~/.bun/bin")};
  return dirs;
}

std::optional<QString> cliPath(const QString& tool) {
  if (tool.isEmpty()) return std::nullopt;
  for (const QString& dir : cliDirectories()) {
    const QString path = expandedHome(dir) + QLatin1Char('/') + tool;
    // A folder normally carries the execute bit as well, so the access check alone would accept a
    // folder named like the tool.
    if (QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

bool isInstalled(App app) {
  // A bundle identifier settles the answer alone: without a desktop entry the result is false and
  // no tool is searched for.
  if (const std::optional<QString> id = bundleID(app)) return ApplicationRegistry::desktopEntryPath(*id).has_value();
  if (const std::optional<QString> tool = cliName(app)) return cliPath(*tool).has_value();
  return false;
}

std::optional<QString> claudeDesktopURL() {
  // The dereference relies on bundleID having a value for claudeDesktop; that case must not move
  // to the group that returns none.
  return ApplicationRegistry::desktopEntryPath(*bundleID(App::claudeDesktop));
}

}  // namespace MeetMCPSetup
