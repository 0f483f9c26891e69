#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

// What an AI application needs to start this copy's MCP helper: the server
// name and helper path, Claude Desktop's configuration snippet, the command
// lines of the command-line clients, the install links of Cursor and
// Raycast, the extension package in the resources, and whether each AI
// application is present. Pure or read-only; any thread.
namespace MeetMCPSetup {

enum class App { claudeDesktop, cursor, raycast, chatgpt, perplexity, claudeCode, gemini };

const std::vector<App>& allCases();
QString rawValue(App app);
std::optional<App> appFromRawValue(const QString& rawValue);
// An application is known either by its bundle identifier or by its
// command-line tool, never both.
std::optional<QString> bundleID(App app);
std::optional<QString> cliName(App app);

// The text wrapped in single quotes, each single quote inside written as
// '\'' : one argument of a POSIX shell whatever it holds.
QString shellQuoted(const QString& text);

struct Strings {
  QString serverName;  // "zoved", or "zoved-dev" for a development copy
  QString helperPath;  // absolute path of this copy's zoved-mcp
  QString bundleID;

  // {"mcpServers": {<server name>: {"command": <helper path>}}}, indented,
  // keys sorted, "/" unescaped; empty when it cannot be written.
  QString claudeDesktopSnippet() const;
  QString claudeCodeCommand() const;
  QString geminiCommand() const;
  std::optional<QUrl> cursorInstallURL() const;
  std::optional<QUrl> raycastInstallURL() const;
};

// `helperPath` is given directly (the program beside zoved; there is no
// application bundle to derive it from).
Strings strings(const QString& helperPath, const QString& bundleID);

// The extension package of this copy, "<resources>/<server name>.mcpb",
// when that file exists.
std::optional<QString> bundleURL(const QString& resourcesDir, const QString& bundleID);

// The folders searched for command-line clients, in order; "~" stands for
// the user's home folder.
const QStringList& cliDirectories();
// The first "<folder>/<tool>" of cliDirectories that is an executable file;
// the search path of the environment is not consulted.
std::optional<QString> cliPath(const QString& tool);

// An application with a bundle identifier: a desktop entry for it exists;
// a command-line client: cliPath finds its tool.
bool isInstalled(App app);
// Claude Desktop's desktop entry, when it is installed.
std::optional<QString> claudeDesktopURL();

}  // namespace MeetMCPSetup
