#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Editor command-line tools in a temporary folder that stands in for PATH:
// each records every call's arguments and answers "--version",
// "--list-extensions" and "--install-extension" as the test set it up.
class FakeEditorTools {
 public:
  FakeEditorTools();

  QString binDir() const { return dir_.filePath(QStringLiteral("bin")); }
  QString home() const { return dir_.filePath(QStringLiteral("home")); }
  QString path(const QString& name) const;

  // A working tool; `extensions` is what "--list-extensions --show-versions"
  // prints.
  QString add(const QString& name, const QString& extensions = {});
  // A second name for an existing tool (a symbolic link).
  void link(const QString& name, const QString& target);
  void setVersionExitCode(const QString& name, int code);
  void setInstallExitCode(const QString& name, int code);
  void setExtensions(const QString& name, const QString& extensions);

  // Every call's arguments, oldest first.
  QList<QStringList> calls(const QString& name) const;
  // The calls that installed something.
  QList<QStringList> installCalls(const QString& name) const;

 private:
  void write(const QString& file, const QString& content) const;
  QTemporaryDir dir_;
};
