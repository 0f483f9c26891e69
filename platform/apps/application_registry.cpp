#include "platform/apps/application_registry.h"

#include "platform/apps/application_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTextStream>

namespace ApplicationRegistry {

namespace {

// The Exec value of the [Desktop Entry] group, with the key file's own
// escapes (\s \n \t \r \\) undone.
std::optional<QString> registryExecValue(const QString& entryPath) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QTextStream in(&file);
  bool inMainGroup = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QStringLiteral("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Exec")) continue;
    const QString raw = line.mid(equals + 1).trimmed();
    QString value;
    for (qsizetype i = 0; i < raw.size(); ++i) {
      const QChar c = raw[i];
      if (c != QLatin1Char('\\') || i + 1 == raw.size()) {
        value += c;
        continue;
      }
      const QChar next = raw[++i];
      if (next == QLatin1Char('s')) value += QLatin1Char(' ');
      else if (next == QLatin1Char('n')) value += QLatin1Char('\n');
      else if (next == QLatin1Char('t')) value += QLatin1Char('\t');
      else if (next == QLatin1Char('r')) value += QLatin1Char('\r');
      else if (next == QLatin1Char('\\')) value += QLatin1Char('\\');
      else value += QLatin1Char('\\') + next;  // left for the quoting rules
    }
    return value;
  }
  return std::nullopt;
}

// One word of the command with its field codes: the file for %f %F %u %U
// (a word that is only such a code becomes exactly the file), "%" for %%,
// nothing for the others.
QString registryExpandedWord(const QString& word, const QString& file) {
  QString out;
  for (qsizetype i = 0; i < word.size(); ++i) {
    if (word[i] != QLatin1Char('%') || i + 1 == word.size()) {
      out += word[i];
      continue;
    }
    const QChar code = word[++i];
    if (code == QLatin1Char('%')) out += QLatin1Char('%');
    else if (code == QLatin1Char('f') || code == QLatin1Char('F') || code == QLatin1Char('u') ||
             code == QLatin1Char('U'))
      out += file;
  }
  return out;
}

}  // namespace

QStringList applicationDirs() {
  QStringList dirs;
  QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  if (!QDir::isAbsolutePath(dataHome)) dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  dirs << dataHome + QStringLiteral("/applications");
  QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // Relative entries are invalid by the base-directory rules.
    if (QDir::isAbsolutePath(dir)) dirs << QDir::cleanPath(dir) + QStringLiteral("/applications");
  }
  return dirs;
}

std::optional<QString> desktopEntryPath(const QString& bundleID) {
  if (bundleID.isEmpty()) return std::nullopt;
  QSet<QString> names{bundleID.toLower()};
  for (const QString& name : ApplicationIdentity::aliasNames(bundleID)) names.insert(name);
  for (const QString& dir : applicationDirs()) {
    const QFileInfoList entries =
        QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
      if (names.contains(entry.completeBaseName().toLower())) return entry.absoluteFilePath();
    }
  }
  return std::nullopt;
}

std::optional<QStringList> execArguments(const QString& entryPath, const QString& file) {
  const std::optional<QString> exec = registryExecValue(entryPath);
  if (!exec) return std::nullopt;
  // Words split at unquoted blanks; inside double quotes a backslash
  // escapes " ` $ and itself. Field codes are expanded per word after the
  // quotes are gone, so a file holding quotes or blanks stays one word.
  QStringList args;
  QString word;
  bool inWord = false;
  bool quoted = false;
  const auto finish = [&] {
    if (!inWord) return;
    // A word that is only a code standing for nothing here leaves no
    // empty argument behind.
    const bool dropsOut = word.size() == 2 && word[0] == QLatin1Char('%') &&
                          QStringLiteral("ickdDnNvm").contains(word[1]);
    if (!dropsOut) args << registryExpandedWord(word, file);
    word.clear();
    inWord = false;
  };
  for (qsizetype i = 0; i < exec->size(); ++i) {
    const QChar c = (*exec)[i];
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < exec->size()) {
        word += (*exec)[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
      finish();
      continue;
    }
    inWord = true;
    if (c == QLatin1Char('"')) {
      quoted = true;
    } else {
      word += c;
    }
  }
  if (quoted) return std::nullopt;
  finish();
  if (args.isEmpty() || args.first().isEmpty()) return std::nullopt;
  return args;
}

bool launchDesktopEntry(const QString& entryPath, const QString& file) {
  std::optional<QStringList> args = execArguments(entryPath, file);
  if (!args) return false;
  const QString program = args->takeFirst();
  return QProcess::startDetached(program, *args);
}

}  // namespace ApplicationRegistry
