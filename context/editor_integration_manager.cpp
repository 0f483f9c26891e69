/*
 * Finds editor command-line tools on this machine, compares the extension version they report with
 * the bundled package, and installs the package through the chosen ones. The constructor fills a
 * table of candidate paths; detection tries them with --version and keeps the first that works for
 * an editor; version queries then narrow that list down to install targets. Detection and queries
 * block the caller through runTool. The install returns at once and reports through its
 * completion, so the calling thread needs a running event loop.
 */
#include "context/editor_integration_manager.h"

#include "platform/base/bundle.h"
#include "platform/base/log.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace {

const Log& ideLog() {
  static const Log logger(QStringLiteral("ide.integration"));
  return logger;
}

// An exit code of -1 covers a tool that did not start, crashed or was killed at the time-out, so
// comparing with 0 is enough to recognise success.
struct ToolRun {
  bool started = false;
  int exitCode = -1;
  QByteArray output;
};

// Runs `program` with `arguments` directly and waits, killing it at the
// time-out: a tool that hangs must not hold the caller for ever.
ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs, bool readOutput) {
  QProcess process;
  // With the null device as input, a tool that asks a question reads end of file instead of
  // waiting for an answer.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (!readOutput) process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  ToolRun run;
  // The time-out applies to the start and to the run separately. With 5000 ms, a call can take up
  // to about 11 s, counting the second allowed after the kill.
  if (!process.waitForStarted(timeoutMs)) return run;
  run.started = true;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    // Gives the killed process a moment to end, so that it is collected before the QProcess object
    // is destroyed.
    process.waitForFinished(1000);
    ideLog().error(QStringLiteral("[IDE] %1 did not answer in time").arg(QFileInfo(program).fileName()));
    return run;
  }
  if (process.exitStatus() != QProcess::NormalExit) return run;
  run.exitCode = process.exitCode();
  if (readOutput) run.output = process.readAllStandardOutput();
  return run;
}

// Rejects malformed bytes as a whole, where QString::fromUtf8 would quietly put replacement
// characters in their place.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Splits a version into numbers for comparison: "1.10.0-beta" gives 1, 10, 0 and "v2" gives 0.
// Empty pieces are skipped, so "1..2" gives 1, 2. A number too large for long long also becomes 0.
QList<long long> versionParts(const QString& version) {
  QList<long long> parts;
  for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
    // An optionally signed decimal number at the start; anything else is 0.
    qsizetype end = 0;
    if (end < piece.size() && (piece[end] == u'+' || piece[end] == u'-')) ++end;
    const qsizetype digitsStart = end;
    while (end < piece.size() && piece[end].isDigit()) ++end;
    bool ok = false;
    const long long value = end > digitsStart ? piece.left(end).toLongLong(&ok) : 0;
    parts.append(ok ? value : 0);
  }
  return parts;
}

}  // namespace

IDEIntegrationManager::Locations IDEIntegrationManager::Locations::current() {
  Locations locations;
  locations.searchPath = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
  locations.home = QDir::homePath();
  return locations;
}

IDEIntegrationManager::IDEIntegrationManager() : IDEIntegrationManager(Locations::current()) {}

// Builds the candidate table without running any tool. The order matters twice: earlier paths of
// an editor are preferred, and earlier editors are the first to claim a tool that several rows can
// reach.
IDEIntegrationManager::IDEIntegrationManager(Locations locations) : locations_(std::move(locations)) {
  const auto home = [this](const QString& relative) { return QDir(locations_.home).filePath(relative); };
  // Search path first (the user's own choice), then the places the
  // packages, snaps, flatpaks and per-user installs put the tool.
  struct Row {
    QString name;
    QString cli;
    QStringList extraSearchNames;  // tools of another name these editors ship
    QStringList systemPaths;
    QStringList homePaths;
    QStringList installDirs;
  };
  const std::vector<Row> rows = {
      {"Cursor", "cursor", {},
       {"/usr/bin/cursor", "/usr/share/cursor/bin/cursor", "/opt/Cursor/resources/app/bin/cursor",
        "/opt/cursor/resources/app/bin/cursor"},
       {".local/bin/cursor"}, {"/usr/share/cursor/resources/app/bin", "/opt/Cursor/resources/app/bin"}},
      {"Visual Studio Code", "code", {},
       {"/usr/bin/code", "/usr/share/code/bin/code", "/snap/bin/code", "/var/lib/flatpak/exports/bin/com.visualstudio.code"},
       {".local/bin/code", ".local/share/flatpak/exports/bin/com.visualstudio.code"}, {"/usr/share/code/bin"}},
      {"VS Code Insiders", "code-insiders", {},
       {"/usr/bin/code-insiders", "/usr/share/code-insiders/bin/code-insiders", "/snap/bin/code-insiders"},
       {".local/bin/code-insiders"}, {"/usr/share/code-insiders/bin"}},
      {"VSCodium", "codium", {},
       {"/usr/bin/codium", "/usr/share/codium/bin/codium", "/snap/bin/codium",
        "/var/lib/flatpak/exports/bin/com.vscodium.codium"},
       {".local/bin/codium", ".local/share/flatpak/exports/bin/com.vscodium.codium"}, {"/usr/share/codium/bin"}},
      {"Windsurf", "windsurf", {"code"},
       {"/usr/bin/windsurf", "/usr/share/windsurf/bin/windsurf"}, {".local/bin/windsurf"}, {"/usr/share/windsurf/bin"}},
      {"Trae", "trae", {"code"}, {"/usr/bin/trae", "/usr/share/trae/bin/trae"}, {".local/bin/trae"},
       {"/usr/share/trae/bin"}},
  };
  for (const Row& row : rows) {
    Editor editor;
    editor.name = row.name;
    editor.cliName = row.cli;
    QStringList names{row.cli};
    names += row.extraSearchNames;
    // The editor's own tool name is looked up before the extra names, so a shared name is only a
    // second choice.
    for (const QString& name : names) {
      if (std::optional<QString> found = pathFromEnv(name)) editor.binaryPaths.append(*found);
    }
    // When systemPlaces is off, only the search path and the given home folder supply candidates,
    // which keeps detection within the configured locations.
    if (locations_.systemPlaces) {
      editor.binaryPaths += row.systemPaths;
      editor.installDirs = row.installDirs;
    }
    for (const QString& relative : row.homePaths) editor.binaryPaths.append(home(relative));
    // Keeps the first occurrence, so a tool found on the search path and listed again as a fixed
    // path is tried once, at its preferred position.
    editor.binaryPaths.removeDuplicates();
    knownEditors_.push_back(std::move(editor));
  }
}

// The early return matters: QStandardPaths::findExecutable given an empty list searches the
// process's own PATH, which would ignore the configured locations.
std::optional<QString> IDEIntegrationManager::pathFromEnv(const QString& name) const {
  if (locations_.searchPath.isEmpty()) return std::nullopt;
  const QString found =
      QStandardPaths::findExecutable(name, locations_.searchPath.split(u':', Qt::SkipEmptyParts));
  if (found.isEmpty()) return std::nullopt;
  return found;
}

// The cheap file checks come first, so that no process is started for a candidate that does not
// exist. The --version run then shows that the tool really answers; only exit code 0 counts.
bool IDEIntegrationManager::validateCli(const QString& path) const {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile() || !info.isExecutable()) return false;
  const ToolRun run = runTool(path, {QStringLiteral("--version")}, locations_.toolTimeoutMs, false);
  return run.started && run.exitCode == 0;
}

// Returns the first executable, in name order, that passes validateCli. Each one tried is run, so
// a folder with many executables can take a while.
std::optional<QString> IDEIntegrationManager::findCliInDir(const QString& dir) const {
  const QDir folder(dir);
  if (!folder.exists()) return std::nullopt;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Executable, QDir::Name)) {
    if (validateCli(entry.filePath())) return entry.filePath();
  }
  return std::nullopt;
}

// Returns at most one binary per known editor, in table order. It blocks while the candidates run,
// each bounded by the tool time-out.
std::vector<IDEIntegrationManager::Detected> IDEIntegrationManager::detectInstalledEditors() const {
  std::vector<Detected> detected;
  // A tool reached by several paths (a /usr/bin link, the search path) is
  // one editor: installing through it twice would report the same editor
  // under two names.
  QSet<QString> takenTools;
  const auto take = [&](const QString& path) {
    // Links are resolved so that two paths to the same file share one key. For a path that does
    // not exist the result is empty, and the path itself serves as the key.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString key = real.isEmpty() ? path : real;
    // Checked before validateCli, so a tool already claimed is not run a second time. Only a tool
    // that passed is recorded as taken.
    if (takenTools.contains(key)) return false;
    if (!validateCli(path)) return false;
    takenTools.insert(key);
    return true;
  };
  // If "code" on the search path is the same file that an earlier row has claimed, a later row
  // that also searches for "code" is refused it and goes on to its next candidate.
  for (const Editor& editor : knownEditors_) {
    std::optional<QString> binary;
    for (const QString& path : editor.binaryPaths) {
      if (take(path)) {
        binary = path;
        break;
      }
    }
    // The install folders are a last resort, searched only when none of the listed paths worked.
    for (qsizetype i = 0; !binary && i < editor.installDirs.size(); ++i) {
      const QDir folder(editor.installDirs[i]);
      if (!folder.exists()) continue;
      for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Executable, QDir::Name)) {
        if (take(entry.filePath())) {
          binary = entry.filePath();
          break;
        }
      }
    }
    if (binary) detected.push_back({editor, *binary});
  }
  return detected;
}

// An explicitly configured package path is final: if no file is there, the result is empty and the
// bundle is not consulted.
std::optional<QString> IDEIntegrationManager::bundledVSIXPath() const {
  if (locations_.vsixPath) {
    if (QFileInfo(*locations_.vsixPath).isFile()) return QFileInfo(*locations_.vsixPath).absoluteFilePath();
    return std::nullopt;
  }
  return Bundle::main().pathForResource(QStringLiteral("ZovedContext"), QStringLiteral("vsix"));
}

// A VSIX is a zip archive, and unzip -p prints one member to standard output, so the manifest is
// read without unpacking anything to disk. A failure at any step gives no version.
std::optional<QString> IDEIntegrationManager::bundledVSIXVersion() const {
  const std::optional<QString> vsix = bundledVSIXPath();
  if (!vsix) return std::nullopt;
  QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
  if (unzip.isEmpty()) unzip = QStringLiteral("/usr/bin/unzip");
  const ToolRun run = runTool(unzip, {QStringLiteral("-p"), *vsix, QStringLiteral("extension/package.json")},
                              locations_.toolTimeoutMs, true);
  if (!run.started || run.exitCode != 0) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(run.output);
  if (!document.isObject()) return std::nullopt;
  const QJsonValue version = document.object().value(QStringLiteral("version"));
  if (!version.isString()) return std::nullopt;
  return version.toString();
}

std::optional<QString> IDEIntegrationManager::installedExtensionVersion(const QString& binary,
                                                                        const QString& extensionId) const {
  const ToolRun run = runTool(binary, {QStringLiteral("--list-extensions"), QStringLiteral("--show-versions")},
                              locations_.toolTimeoutMs, true);
  if (!run.started) return std::nullopt;
  const std::optional<QString> text = decodeUtf8(run.output);
  if (!text) return std::nullopt;
  const QString wanted = extensionId.toLower();
  for (const QString& raw : text->split(u'\n', Qt::SkipEmptyParts)) {
    const QString line = raw.trimmed();
    if (!line.toLower().contains(wanted)) continue;
    const qsizetype at = line.lastIndexOf(u'@');
    if (at < 0) continue;
    return line.mid(at + 1);
  }
  return std::nullopt;
}

// Compares number by number, not as text: "1.9" is older than "1.10". Missing parts count as 0, so
// "1.2" and "1.2.0" are equal and neither is older.
bool IDEIntegrationManager::isVersionOlder(const QString& a, const QString& b) {
  const QList<long long> left = versionParts(a);
  const QList<long long> right = versionParts(b);
  const qsizetype count = std::max(left.size(), right.size());
  for (qsizetype i = 0; i < count; ++i) {
    const long long x = i < left.size() ? left[i] : 0;
    const long long y = i < right.size() ? right[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::vector<IDEIntegrationManager::Detected> IDEIntegrationManager::editorsNeedingInstall(
    const QString& extensionId) const {
  return editorsNeedingInstall(detectInstalledEditors(), extensionId);
}

std::vector<IDEIntegrationManager::Detected> IDEIntegrationManager::editorsNeedingInstall(
    std::vector<Detected> detected, const QString& extensionId) const {
  // Read once for all editors, since it starts a process. If the bundled version cannot be read,
  // only editors that report no installed version are selected.
  const std::optional<QString> bundled = bundledVSIXVersion();
  std::vector<Detected> needing;
  for (Detected& pair : detected) {
    const std::optional<QString> installed = installedExtensionVersion(pair.binary, extensionId);
    // Never a downgrade: an equal or newer installed version stays.
    if (!installed || (bundled && isVersionOlder(*installed, *bundled))) needing.push_back(std::move(pair));
  }
  return needing;
}

// Starts one install per target and calls completion after the last has ended, with results in the
// order of the targets. The completion must be callable, as it is invoked without a check. A
// failed install is reported as installed = false and does not stop the others.
void IDEIntegrationManager::installVSIX(std::vector<Detected> targets,
                                        std::function<void(InstallResults)> completion) const {
  struct Batch {
    InstallResults results;
    qsizetype pending = 0;
    std::function<void(InstallResults)> completion;
    // The callbacks run on one thread's event loop, so the counter needs no lock. The results can
    // be moved out because the last finisher is the only one to get here.
    void finishOne() {
      if (--pending == 0) completion(std::move(results));
    }
  };
  auto batch = std::make_shared<Batch>();
  batch->completion = std::move(completion);

  const std::optional<QString> vsix = bundledVSIXPath();
  if (!vsix) ideLog().error(QStringLiteral("[IDE] No bundled VSIX found; aborting install"));
  if (!vsix || targets.empty()) {
    // Never inside the call: the caller may still be setting up.
    QTimer::singleShot(0, [batch] { batch->completion({}); });
    return;
  }

  // All installs run side by side as child processes of the main thread's
  // event loop; two targets sharing one tool both run.
  batch->pending = static_cast<qsizetype>(targets.size());
  // The counter and every result slot are set before any process starts, so a process that fails
  // at once finds its slot and cannot bring the count to zero early.
  for (const Detected& target : targets) batch->results.push_back({target.editor.name, false});
  const int timeoutMs = locations_.installTimeoutMs;
  for (std::size_t index = 0; index < targets.size(); ++index) {
    const Detected& target = targets[index];
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // As a child of the process object, the timer is deleted along with it and cannot fire
    // afterwards.
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    // The flag is shared because each connection below holds its own copy of finish. The first
    // outcome wins: after a time-out, the finished signal caused by the kill is ignored, and
    // pending drops only once per target.
    auto done = std::make_shared<bool>(false);
    const QString name = target.editor.name;
    const QString tool = QFileInfo(target.binary).fileName();
    auto finish = [batch, process, done, index, name, tool](bool ok) {
      if (*done) return;
      *done = true;
      batch->results[index].installed = ok;
      ideLog().info(QStringLiteral("[IDE] Install %1 via %2 => %3")
                        .arg(name, tool, ok ? QStringLiteral("success") : QStringLiteral("failed")));
      // The process object has no parent and is released here. Deletion is deferred because finish
      // can run inside one of that object's own signals.
      process->deleteLater();
      batch->finishOne();
    };
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
      Q_UNUSED(process);
      finish(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
      // A process that fails to start never emits finished, so it must be handled here. A crash is
      // followed by finished, whose exit status reports the failure.
      if (error == QProcess::FailedToStart) finish(false);
    });
    QObject::connect(timer, &QTimer::timeout, process, [process, finish] {
      process->kill();
      finish(false);
    });
    // Started before the process, so the limit also covers a slow start.
    timer->start(timeoutMs);
    process->start(target.binary, {QStringLiteral("--install-extension"), *vsix, QStringLiteral("--force")});
  }
}
