/*
 * Decides which reported paths of a workspace may enter the index, from rules gathered once when a
 * ContextIndexPolicy is built. The constructor can block: it either runs git and keeps the listed
 * paths as a set, or turns the editor's excludes and ignore files into Globs. shouldIndex answers
 * from that set alone if there is one; otherwise it tries the globs and then looks at the file on
 * disk. Listed and queried paths both pass through normalizeRelative with the same case flag,
 * without which the set lookup would miss.
 */
#include "context/context_index_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

// Backslashes are turned first, so `.\Src\A.ts` loses its prefix too: it becomes `./Src/A.ts`,
// then `Src/A.ts`, and `src/a.ts` when case is ignored. One leading `./` is dropped, not several.
QString normalizeRelative(QString path, bool caseInsensitive) {
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (path.startsWith(QLatin1String("./"))) path.remove(0, 2);
  return caseInsensitive ? path.toLower() : path;
}

void collectTrueKeys(const QJsonObject& settings, const QString& member, QStringList& patterns) {
  const QJsonValue value = settings.value(member);
  if (!value.isObject()) return;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A key counts only with the plain value true: false switches a pattern off, and an object
    // value (a conditional exclude) is passed over.
    if (it.value().isBool() && it.value().toBool()) patterns.append(it.key());
  }
}

void collectIgnoreLines(const QString& path, QStringList& patterns) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QString text = QString::fromUtf8(file.readAll());
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
  for (QString line : text.split(lineBreak)) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(line.at(begin))) ++begin;
    while (end > begin && blank(line.at(end - 1))) --end;
    line = line.mid(begin, end - begin);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    patterns.append(line);
  }
}

}  // namespace

Glob::Glob(const QString& pattern, bool caseInsensitive) {
  QString full = pattern;
  if (!full.startsWith(QLatin1String("**/")) && !full.startsWith(QLatin1Char('/'))) {
    full.prepend(QLatin1String("**/"));
  }
  regex_ = QRegularExpression(convertGlobToRegex(full), caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                                         : QRegularExpression::NoPatternOption);
}

// Anchored at both ends, so the whole path has to fit: `a?c*.ts` becomes `^a[^/]c[^/]*\.ts$`. A
// single star or a question mark stops at a slash, a double star crosses it.
QString Glob::convertGlobToRegex(const QString& glob) {
  QString out = QStringLiteral("^");
  for (qsizetype i = 0; i < glob.size(); ++i) {
    const QChar c = glob.at(i);
    if (c == QLatin1Char('*')) {
      if (i + 1 < glob.size() && glob.at(i + 1) == QLatin1Char('*')) {
        out += QLatin1String(".*");
        ++i;
      } else {
        out += QLatin1String("[^/]*");
      }
    } else if (c == QLatin1Char('?')) {
      out += QLatin1String("[^/]");
    } else if (c == QLatin1Char('/')) {
      out += QLatin1Char('/');
    } else {
      out += QRegularExpression::escape(QString(c));
    }
  }
  out += QLatin1Char('$');
  return out;
}

bool Glob::matches(const QString& path) const { return regex_.match(path).hasMatch(); }

QString ContextIndexPolicy::standardizePath(const QString& path) {
  QString expanded = path;
  if (expanded == QLatin1String("~")) {
    expanded = QDir::homePath();
  } else if (expanded.startsWith(QLatin1String("~/"))) {
    expanded = QDir::homePath() + expanded.mid(1);
  }
  if (expanded.isEmpty()) return expanded;
  QString clean = QDir::cleanPath(expanded);
  if (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
  return clean;
}

// rootRealPath_ is made from rootPath_, not from the moved-from argument, so rootPath_ has to stay
// declared before it. If git fails or runs out of time, neither gitAllowSet_ nor denyGlobs_ is
// set, and shouldIndex goes by the file checks alone.
ContextIndexPolicy::ContextIndexPolicy(QString rootPath, bool caseInsensitive, qint64 maxSizeBytes,
                                       std::chrono::milliseconds gitTimeout)
    : rootPath_(std::move(rootPath)),
      caseInsensitive_(caseInsensitive),
      maxSizeBytes_(maxSizeBytes),
      rootRealPath_(standardizePath(rootPath_)) {
  // A `.git` file (a worktree or submodule pointer) counts as no repository.
  if (QFileInfo(rootPath_ + QStringLiteral("/.git")).isDir()) {
    gitAllowSet_ = loadGitAllowSet(rootPath_, caseInsensitive_, gitTimeout);
  } else {
    denyGlobs_ = loadIDEIgnoreGlobs(rootPath_, caseInsensitive_);
  }
}

std::optional<QSet<QString>> ContextIndexPolicy::loadGitAllowSet(const QString& rootPath, bool caseInsensitive,
                                                                 std::chrono::milliseconds timeout) {
  const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
  if (git.isEmpty()) return std::nullopt;
  QProcess process;
  process.setProgram(git);
  // The repository is the editor's, not ours: its configuration must not
  // run a command (an fsmonitor hook, a hook) on our behalf.
  process.setArguments({QStringLiteral("-c"), QStringLiteral("core.fsmonitor="), QStringLiteral("-c"),
                        QStringLiteral("core.hooksPath=/dev/null"), QStringLiteral("--no-pager"), QStringLiteral("-C"),
                        rootPath, QStringLiteral("ls-files"), QStringLiteral("--cached"), QStringLiteral("--others"),
                        QStringLiteral("--exclude-standard"), QStringLiteral("-z")});
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(QIODevice::ReadOnly);
  if (!process.waitForStarted(int(timeout.count()))) return std::nullopt;
  // QProcess drains the pipe while waiting, so a listing larger than the
  // pipe's buffer cannot stall git.
  if (!process.waitForFinished(int(timeout.count()))) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  // A partial listing would refuse files that git never got to name, so a failure gives no set
  // rather than a short one.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
  const QByteArray output = process.readAllStandardOutput();
  QSet<QString> paths;
  for (const QByteArray& piece : output.split('\0')) {
    if (piece.isEmpty()) continue;
    // A new decoder for each name, since an error would stick to a shared one. Names that are not
    // valid UTF-8 are left out of the set.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(piece);
    if (decoder.hasError()) continue;
    paths.insert(normalizeRelative(decoded, caseInsensitive));
  }
  // An empty listing still gives a set, and that set refuses every path; nullopt means there is no
  // listing to go by.
  return paths;
}

std::optional<std::vector<Glob>> ContextIndexPolicy::loadIDEIgnoreGlobs(const QString& rootPath, bool caseInsensitive) {
  QStringList patterns;
  QFile settingsFile(rootPath + QStringLiteral("/.vscode/settings.json"));
  if (settingsFile.open(QIODevice::ReadOnly)) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(settingsFile.readAll(), &error);
    // Settings that are not strict JSON, for instance with comments in them, add no patterns; the
    // ignore files below are still read.
    if (error.error == QJsonParseError::NoError && document.isObject()) {
      collectTrueKeys(document.object(), QStringLiteral("files.exclude"), patterns);
      collectTrueKeys(document.object(), QStringLiteral("search.exclude"), patterns);
    }
  }
  collectIgnoreLines(rootPath + QStringLiteral("/.ignore"), patterns);
  collectIgnoreLines(rootPath + QStringLiteral("/.npmignore"), patterns);
  if (patterns.isEmpty()) return std::nullopt;
  std::vector<Glob> globs;
  globs.reserve(std::size_t(patterns.size()));
  for (const QString& pattern : patterns) globs.emplace_back(pattern, caseInsensitive);
  return globs;
}

bool ContextIndexPolicy::shouldIndex(const QString& relativePath) const {
  const QString normalized = normalizeRelative(relativePath, caseInsensitive_);
  if (gitAllowSet_) return gitAllowSet_->contains(normalized);
  if (denyGlobs_) {
    for (const Glob& glob : *denyGlobs_) {
      if (glob.matches(normalized)) return false;
    }
  }
  // Links resolved: a path that leads out of the root is refused. The root
  // itself may sit under a link (a home folder on another disk), so it is
  // compared in its resolved form too.
  const QFileInfo joined(rootPath_ + QLatin1Char('/') + relativePath);
  // Resolved from the path as reported, because the lowered form may name no file on a
  // case-sensitive disk. The result is empty when the file does not exist, which refuses it.
  const QString resolved = joined.canonicalFilePath();
  if (resolved.isEmpty()) return false;
  const QString canonicalRoot = QFileInfo(rootRealPath_).canonicalFilePath();
  auto under = [&resolved](QString root) {
    // An empty root, as canonicalFilePath gives for a missing folder, would turn into `/` below
    // and admit every absolute path.
    if (root.isEmpty()) return false;
    if (resolved == root) return true;
    // The slash keeps out siblings: `/work/app2/x` starts with `/work/app` but not with
    // `/work/app/`.
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return resolved.startsWith(root);
  };
  if (!under(rootRealPath_) && !under(canonicalRoot)) return false;
  const QFileInfo target(resolved);
  return target.exists() && target.size() <= maxSizeBytes_;
}
