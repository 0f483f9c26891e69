/*
 * Every fake tool is the same shell script saved under another name: it takes its own file name
 * from $0 and uses it to find its log and its state files. The setters only write those state
 * files, so a change counts from the tool's next run, and calls() reads the log back into argument
 * lists.
 */
#include "tests/support/fake_editor_cli.h"

#include <QDir>
#include <QFile>

namespace {

// Each argument on its own line, then a line "--end--".
const char* const script = R"(#!/bin/sh
dir=$(dirname "$0")
me=$(basename "$0")
for a in "$@"; do printf '%s\n' "$a"; done >> "$dir/../log/$me"
echo "--end--" >> "$dir/../log/$me"
case "$1" in
  --version) echo 1.95.0; exit $(cat "$dir/../state/$me.version-exit" 2>/dev/null || echo 0) ;;
  --list-extensions) cat "$dir/../state/$me.extensions" 2>/dev/null; exit 0 ;;
  --install-extension) exit $(cat "$dir/../state/$me.install-exit" 2>/dev/null || echo 0) ;;
esac
exit 0
)";

}  // namespace

FakeEditorTools::FakeEditorTools() {
  for (const char* sub : {"bin", "home", "log", "state"}) QDir(dir_.path()).mkpath(QString::fromLatin1(sub));
}

QString FakeEditorTools::path(const QString& name) const { return QDir(binDir()).filePath(name); }

void FakeEditorTools::write(const QString& file, const QString& content) const {
  QFile out(dir_.filePath(file));
  if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(content.toUtf8());
}

QString FakeEditorTools::add(const QString& name, const QString& extensions) {
  QFile tool(path(name));
  if (tool.open(QIODevice::WriteOnly | QIODevice::Truncate)) tool.write(script);
  // Closing flushes the script and leaves no writer on it; Linux refuses to run a file that is
  // still open for writing.
  tool.close();
  tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  setExtensions(name, extensions);
  return path(name);
}

// A tool run through the link sees the link's name in $0, so it logs and looks up its state under
// `name`, not under `target`.
void FakeEditorTools::link(const QString& name, const QString& target) { QFile::link(path(target), path(name)); }

void FakeEditorTools::setVersionExitCode(const QString& name, int code) {
  write(QStringLiteral("state/%1.version-exit").arg(name), QString::number(code));
}

void FakeEditorTools::setInstallExitCode(const QString& name, int code) {
  write(QStringLiteral("state/%1.install-exit").arg(name), QString::number(code));
}

void FakeEditorTools::setExtensions(const QString& name, const QString& extensions) {
  write(QStringLiteral("state/%1.extensions").arg(name), extensions);
}

QList<QStringList> FakeEditorTools::calls(const QString& name) const {
  QFile log(dir_.filePath(QStringLiteral("log/") + name));
  QList<QStringList> calls;
  if (!log.open(QIODevice::ReadOnly)) return calls;
  QStringList current;
  for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n')) {
    // A run without arguments logs the end line alone and gives an empty list; lines after the
    // last end line belong to no finished call and are dropped.
    if (line == QStringLiteral("--end--")) {
      calls.append(current);
      current.clear();
    } else if (!line.isEmpty()) {
      current.append(line);
    }
  }
  return calls;
}

QList<QStringList> FakeEditorTools::installCalls(const QString& name) const {
  QList<QStringList> installs;
  for (const QStringList& call : calls(name)) {
    // value(0) gives an empty string for a call without arguments, where indexing would be out of
    // range.
    if (call.value(0) == QStringLiteral("--install-extension")) installs.append(call);
  }
  return installs;
}
