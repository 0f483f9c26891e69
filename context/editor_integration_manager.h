#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// Finds the VS Code-family editors on this machine and installs the
// workspace extension (the packaged ZovedContext.vsix) through their own
// command-line tools. Every tool runs as a child process with an argument
// list, never through a shell. Detection and version queries block the
// caller (each tool gets up to 15 s: the install flow runs them off the
// main thread); installs do not. Detection and version queries may run on
// any thread.
class IDEIntegrationManager {
 public:
  static inline const QString defaultExtensionId = QStringLiteral("zoved.zoved-context");

  struct Editor {
    QString name;             // shown to the user; the key of install results
    QStringList binaryPaths;  // candidate tool paths, tried in order
    QString cliName;          // the tool's command name on the search path
    QStringList installDirs;  // folders whose entries may hold the tool
  };

  struct Detected {
    Editor editor;
    QString binary;
  };

  // Where to look. The default is this user's search path and home folder
  // and the system's install places; tests narrow it to a temporary PATH.
  struct Locations {
    QString searchPath;
    QString home;
    bool systemPlaces = true;
    // The packed extension; none means the application resource.
    std::optional<QString> vsixPath;
    int toolTimeoutMs = 15000;
    int installTimeoutMs = 180000;
    static Locations current();
  };

  struct InstallResult {
    QString name;
    bool installed = false;
  };
  // One per target, in the targets' (table) order.
  using InstallResults = std::vector<InstallResult>;

  IDEIntegrationManager();
  explicit IDEIntegrationManager(Locations locations);

  const std::vector<Editor>& knownEditors() const { return knownEditors_; }

  // At most one pair per editor, in table order; a tool already taken by an
  // earlier editor (same real path) is not taken again.
  std::vector<Detected> detectInstalledEditors() const;
  // Detected editors that lack the extension or carry an older version
  // than the packed one.
  std::vector<Detected> editorsNeedingInstall(const QString& extensionId = defaultExtensionId) const;
  // The same for editors already detected, without detecting again.
  std::vector<Detected> editorsNeedingInstall(std::vector<Detected> detected,
                                              const QString& extensionId = defaultExtensionId) const;

  std::optional<QString> bundledVSIXPath() const;
  std::optional<QString> bundledVSIXVersion() const;
  std::optional<QString> installedExtensionVersion(const QString& binary,
                                                   const QString& extensionId = defaultExtensionId) const;

  // Returns at once; `completion` runs exactly once, later, on the calling
  // (main) thread, with one entry per target.
  void installVSIX(std::vector<Detected> targets, std::function<void(InstallResults)> completion) const;

  // Dotted numeric order; "1.2" equals "1.2.0", "1.0.0-beta" reads as 1.0.0.
  static bool isVersionOlder(const QString& a, const QString& b);

 private:
  bool validateCli(const QString& path) const;
  std::optional<QString> findCliInDir(const QString& dir) const;
  std::optional<QString> pathFromEnv(const QString& name) const;

  Locations locations_;
  std::vector<Editor> knownEditors_;
};
