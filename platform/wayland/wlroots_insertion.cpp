#include "platform/wayland/wlroots_insertion.h"

#include "platform/base/log.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wayland_tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

const Log& wlrootsLog() {
  static const Log l(QStringLiteral("WaylandInsertion"));
  return l;
}

using namespace std::chrono_literals;

constexpr int firstKeyDelayMs = 200;
// Where a wtype's waits cannot be seen, its keys count as out this long
// after its first key's delay.
constexpr auto keysOutUnseen = std::chrono::milliseconds(1000);
constexpr auto clipboardLimit = std::chrono::seconds(3);
constexpr auto ownershipWait = std::chrono::milliseconds(2000);
// Each look while it takes over: the owner before may not answer at all.
constexpr auto ownershipLook = std::chrono::milliseconds(500);
constexpr auto sourceEndWait = std::chrono::milliseconds(1000);
constexpr quint32 swayGetInputs = 100;

// Formats XWayland's bridge or wl-copy itself adds: not the copy's own.
bool isBridgeFormat(const QString& type) {
  static const QStringList names = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "STRING", "TEXT",
                                    "UTF8_STRING", "COMPOUND_TEXT", "text/plain"};
  return names.contains(type);
}

const QString utf8Text = QStringLiteral("text/plain;charset=utf-8");

// Where wl-clipboard 2.1 keeps what a wl-copy serves: a folder of its own
// under /tmp (it does not follow TMPDIR), holding the file "stdin".
const QString bufferFolderPattern = QStringLiteral("wl-copy-buffer-*");

QStringList bufferFolders() {
  return QDir(QStringLiteral("/tmp")).entryList({bufferFolderPattern}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Whether `pid` waits in a read of its standard input now; none where its
// system call cannot be seen.
std::optional<bool> readsItsInput(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
  if (fields.front().isEmpty()) return std::nullopt;
  bool number = false;
  const long call = fields.front().toLong(&number);
  return number && call == SYS_read && fields.size() > 1 && fields[1] == "0x0";
}

// wl-copy serves each read by starting "cat" on its file, the reader's pipe
// as its output. Ours first notes who holds that pipe's read end (the
// reader waits there until the text comes), one line per read into
// reads-<wl-copy's pid> beside it: "read", then for each holder its
// program's name, its process with its ancestors and its parent's
// program's name, as "name:pid,ppid,...:name". It looks only in the first
// minutes of a copy that asked for it (a watch-<pid> file beside it): a
// program polling the clipboard would otherwise make it search /proc at
// every poll as long as the text stays. (wl-copy's own "cat" into its file
// is no read.)
constexpr char readerNotingCat[] = R"sh(#!/bin/sh
d=${0%/*}
p=$(readlink "/proc/$$/fd/1")
case $p in pipe:*) ;; *) exec CAT "$@" ;; esac
if [ -n "$(find "$d/watch-$PPID" -mmin -3 2>/dev/null)" ]; then
  n=${p#pipe:?}
  n=${n%?}
  r=
  for f in $(find /proc/[0-9]*/fd -lname "pipe:\\[$n\\]" 2>/dev/null); do
    h=${f#/proc/}
    h=${h%%/*}
    [ "$h" = "$$" ] && continue
    case $(sed -n 's/^flags:[[:space:]]*//p' "/proc/$h/fdinfo/${f##*/}" 2>/dev/null) in
      *[04]) ;;
      *) continue ;;
    esac
    c=$h
    q=$h
    while q=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$q/status" 2>/dev/null) && [ "${q:-0}" -gt 1 ]; do
      c=$c,$q
    done
    e=$(readlink "/proc/$h/exe" 2>/dev/null)
    e=${e##*/}
    e=${e%% *}
    o=${c#"$h"}
    o=${o#,}
    o=$(readlink "/proc/${o%%,*}/exe" 2>/dev/null)
    o=${o##*/}
    o=${o%% *}
    r="$r ${e:-?}:$c:${o:-?}"
  done
  echo "read$r" >> "$d/reads-$PPID"
fi
exec CAT "$@"
)sh";

}  // namespace

// One `wl-copy --foreground` of ours, with the folder it keeps our bytes in.
class WlClipboardPasteboard::Source {
 public:
  Source(QString type, QByteArray data) : type_(std::move(type)), data_(std::move(data)) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { end(); }

  // `programsFirst`: where it finds the "cat" that serves each read.
  bool start(const QString& waylandDisplay, const QString& programsFirst = {}) {
    before_ = bufferFolders();
    // wl-copy removes its file when the compositor takes the copy away or
    // goes, but a signal ends it with the file left in /tmp (it does not
    // follow TMPDIR): at logout every process of the session gets SIGTERM,
    // and the user's clipboard would stay on disk. It ends with the
    // compositor instead, or through end(), which removes the file.
    const bool started = process_.start(QStringLiteral("wl-copy"), {"--foreground", "--type", type_}, waylandDisplay,
                                        data_, false, true, programsFirst);
    startedPid_ = process_.pid();
    return started;
  }
  bool running() {
    if (process_.running()) return true;
    if (!folder_.isEmpty() && !QFileInfo::exists(folder_)) folder_.clear();
    return false;
  }
  bool waitForEnd(std::chrono::milliseconds limit) { return process_.waitForEnd(limit); }
  // Ends it now; what it kept on disk goes with it.
  void end() {
    process_.end();
    if (folder_.isEmpty()) return;
    QFile::remove(folder_ + QStringLiteral("/stdin"));
    QDir().rmdir(folder_);
    folder_.clear();
  }

  // The folder that appeared since it started and holds exactly our bytes.
  void findFolder() {
    if (!folder_.isEmpty()) return;
    for (const QString& name : bufferFolders()) {
      if (before_.contains(name)) continue;
      const QString path = QStringLiteral("/tmp/") + name;
      const QFileInfo info(path);
      if (info.isSymLink() || info.ownerId() != ::geteuid()) continue;
      QFile file(path + QStringLiteral("/stdin"));
      if (file.size() != data_.size() || !file.open(QIODevice::ReadOnly)) continue;
      if (file.readAll() == data_) {
        folder_ = path;
        return;
      }
    }
  }

  // Its process's id, also once it has ended.
  pid_t startedPid() const { return startedPid_; }
  const QString& type() const { return type_; }
  const QByteArray& data() const { return data_; }

 private:
  QString type_;
  QByteArray data_;
  ToolProcess process_;
  pid_t startedPid_ = 0;
  QStringList before_;
  QString folder_;
};

WtypeSyntheticKeys::WtypeSyntheticKeys(QString waylandDisplay, QString swaySocket)
    : waylandDisplay_(std::move(waylandDisplay)), swaySocket_(std::move(swaySocket)) {
  // The keyboard is held from the start, so that a window busy when the
  // first keys come has already taken the news of it; sway is asked on a
  // thread of its own, never the one that makes us (the main thread).
  firstLook_ = std::thread([this] { holdKeyboardNow(); });
}

WtypeSyntheticKeys::~WtypeSyntheticKeys() { finishFirstLook(); }

void WtypeSyntheticKeys::finishFirstLook() {
  if (firstLook_.joinable()) firstLook_.join();
}

bool WtypeSyntheticKeys::listsOwnKeyboard(const QByteArray& inputs) {
  for (const QJsonValue& input : QJsonDocument::fromJson(inputs).array()) {
    const QJsonObject device = input.toObject();
    if (device.value("type").toString() == QLatin1String("keyboard") &&
        device.value("name").toString() != QLatin1String("virtual keyboard")) {
      return true;
    }
  }
  return false;
}

bool WtypeSyntheticKeys::holdsKeyboard() {
  finishFirstLook();
  return keyboard_ && keyboard_->running();
}

void WtypeSyntheticKeys::holdKeyboardWhereTheSeatHasNone() {
  finishFirstLook();
  holdKeyboardNow();
}

void WtypeSyntheticKeys::holdKeyboardNow() {
  if (swaySocket_.isEmpty() || waylandDisplay_.isEmpty() || (keyboard_ && keyboard_->running())) return;
  const std::optional<QByteArray> inputs = SwayFocusedWindow::request(swaySocket_, swayGetInputs);
  if (!inputs || listsOwnKeyboard(*inputs)) return;
  keyboard_ = std::make_unique<ToolProcess>();
  if (!keyboard_->start(QStringLiteral("wtype"), {"-"}, waylandDisplay_, {}, true)) {
    keyboard_.reset();
    return;
  }
  wlrootsLog().info(QStringLiteral("The seat has no keyboard of its own: a virtual keyboard is held while we run"));
}

QStringList WtypeSyntheticKeys::pasteArguments(bool terminal) {
  QStringList arguments{"-s", QString::number(firstKeyDelayMs), "-M", "ctrl"};
  if (terminal) arguments << "-M" << "shift";
  arguments << "-k" << "v";
  if (terminal) arguments << "-m" << "shift";
  arguments << "-m" << "ctrl";
  return arguments;
}

QStringList WtypeSyntheticKeys::typingArguments() { return {"-s", QString::number(firstKeyDelayMs), "-"}; }

bool WtypeSyntheticKeys::canPost() {
  finishFirstLook();
  return !waylandDisplay_.isEmpty() && ToolRun::installed("wtype");
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::postPaste(bool terminal) {
  finishFirstLook();
  // The chord before has long been out.
  paste_.reset();
  pasteKeysOut_ = false;
  if (waylandDisplay_.isEmpty()) return std::unexpected(Error::sourceFailed);
  holdKeyboardWhereTheSeatHasNone();
  paste_ = std::make_unique<ToolProcess>();
  // After its keys it reads the input we hold, then waits out the settle.
  if (!paste_->start(QStringLiteral("wtype"),
                     pasteArguments(terminal) << "-" << "-s" << QString::number(pasteSettle.count()), waylandDisplay_,
                     {}, true)) {
    paste_.reset();
    wlrootsLog().error(QStringLiteral("wtype is not installed or did not start"));
    return std::unexpected(Error::sourceFailed);
  }
  pasteStarted_.start();
  return {};
}

std::optional<std::expected<void, SyntheticKeys::Error>> WtypeSyntheticKeys::pasteOutcome() {
  finishFirstLook();
  if (!paste_) return std::expected<void, Error>{};
  if (const std::optional<int> code = paste_->exitCode()) return outcome(*code >= 0, *code, paste_->errors());
  if (!pasteKeysOut_) {
    const std::optional<bool> reading = readsItsInput(paste_->pid());
    pasteKeysOut_ = reading ? *reading : pasteStarted_.elapsed() >= firstKeyDelayMs + keysOutUnseen.count();
  }
  if (pasteKeysOut_) return std::expected<void, Error>{};
  return std::nullopt;
}

void WtypeSyntheticKeys::endPaste() {
  finishFirstLook();
  if (paste_) paste_->closeInput();
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::typeText(const QString& text) {
  if (text.isEmpty()) return {};
  return run(typingArguments(), text.toUtf8());
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::run(const QStringList& arguments,
                                                                   const QByteArray& input) {
  if (waylandDisplay_.isEmpty()) return std::unexpected(Error::sourceFailed);
  holdKeyboardWhereTheSeatHasNone();
  const ToolRun result = ToolRun::run(QStringLiteral("wtype"), arguments, waylandDisplay_, input);
  if (!result.started) {
    wlrootsLog().error(QStringLiteral("wtype is not installed or did not start"));
    return std::unexpected(Error::sourceFailed);
  }
  return outcome(result.finished, result.exitCode, result.errors);
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::outcome(bool finished, int exitCode,
                                                                       const QByteArray& errors) {
  if (finished && exitCode == 0) return {};
  const QString why = QString::fromUtf8(errors).trimmed();
  wlrootsLog().error(QStringLiteral("wtype failed (exit %1): %2").arg(exitCode).arg(why));
  // No virtual keyboard, or no compositor: nothing can be posted.
  if (!finished || why.contains(QLatin1String("virtual keyboard"), Qt::CaseInsensitive) ||
      why.contains(QLatin1String("connection"), Qt::CaseInsensitive)) {
    return std::unexpected(Error::sourceFailed);
  }
  return std::unexpected(Error::eventFailed);
}

WlClipboardPasteboard::WlClipboardPasteboard(QString waylandDisplay) : waylandDisplay_(std::move(waylandDisplay)) {}

WlClipboardPasteboard::~WlClipboardPasteboard() {
  // Our copies end with us, as the X11 clipboard's owner's contents do:
  // the newest of ours still serving is cancelled through the compositor,
  // so that wl-copy removes its file itself; the others have been
  // replaced and are ending.
  std::erase_if(sources_, [](const std::unique_ptr<Source>& s) { return !s->running(); });
  if (!sources_.empty() && read(sources_.back()->type()) == sources_.back()->data()) {
    ToolRun::run(QStringLiteral("wl-copy"), {"--clear"}, waylandDisplay_, {}, clipboardLimit, false);
  }
  for (const std::unique_ptr<Source>& source : sources_) source->waitForEnd(sourceEndWait);
  sources_.clear();  // ends what still runs, and removes its file
}

QStringList WlClipboardPasteboard::types() const {
  const ToolRun result = ToolRun::run(QStringLiteral("wl-paste"), {"--list-types"}, waylandDisplay_, {}, clipboardLimit);
  // An empty clipboard ends wl-paste with an error: no formats.
  if (!result.ok()) return {};
  QStringList out;
  QSet<QString> seen;
  for (const QByteArray& line : result.output.split('\n')) {
    const QString type = QString::fromUtf8(line).trimmed();
    if (type.isEmpty() || seen.contains(type)) continue;
    seen.insert(type);
    out.append(type);
  }
  return out;
}

std::optional<QByteArray> WlClipboardPasteboard::read(const QString& type, bool* stalled,
                                                     std::chrono::milliseconds limit) const {
  const ToolRun result =
      ToolRun::run(QStringLiteral("wl-paste"), {"--no-newline", "--type", type}, waylandDisplay_, {}, limit);
  if (stalled) *stalled = result.started && !result.finished && !result.tooLarge;
  if (!result.ok()) return std::nullopt;
  return result.output;
}

WlClipboardPasteboard::Reader WlClipboardPasteboard::readerOf(const QByteArray& line,
                                                              const std::optional<RunningApplication>& window,
                                                              qint64 ourPid) {
  struct Holder {
    QByteArray program;
    QList<qint64> line;  // the process, then its ancestors
    QByteArray parentProgram;
  };
  std::vector<Holder> holders;
  const QList<QByteArray> words = line.trimmed().split(' ');
  for (qsizetype i = 1; i < words.size(); ++i) {
    const QList<QByteArray> fields = words[i].split(':');
    if (fields.size() != 3) continue;
    Holder holder{fields[0], {}, fields[2]};
    for (const QByteArray& pid : fields[1].split(',')) {
      bool number = false;
      const qint64 value = pid.toLongLong(&number);
      if (number) holder.line << value;
    }
    if (!holder.line.isEmpty()) holders.push_back(std::move(holder));
  }
  if (holders.empty()) return Reader::unknown;
  // A wl-paste of ours, or the "cat" through which it passes what it reads.
  const auto ours = [ourPid](const Holder& h) {
    if (h.program == "wl-paste") return h.line.size() > 1 && h.line[1] == ourPid;
    return h.parentProgram == "wl-paste" && h.line.size() > 2 && h.line[2] == ourPid;
  };
  if (std::all_of(holders.begin(), holders.end(), ours)) return Reader::ours;
  if (!window || !window->processIdentifier) return Reader::unknown;
  const qint64 windowPid = *window->processIdentifier;
  for (const Holder& holder : holders) {
    if (holder.line.contains(windowPid)) return Reader::window;
  }
  // sway and Hyprland name a native window by its app_id there; XWayland
  // reads for every X11 client, which the window then may be.
  const bool mayBeX11Client = !window->desktopFileId;
  for (const Holder& holder : holders) {
    if (mayBeX11Client && holder.program == "Xwayland") return Reader::unknown;
  }
  return Reader::other;
}

QString WlClipboardPasteboard::readerFolder() {
  if (readerFolderTried_) return readerFolder_ ? readerFolder_->path() : QString();
  readerFolderTried_ = true;
  const QString cat = QStandardPaths::findExecutable(QStringLiteral("cat"));
  if (cat.isEmpty() || !QFileInfo(QStringLiteral("/bin/sh")).isExecutable()) return {};
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  auto folder = std::make_unique<QTemporaryDir>(runtime + QStringLiteral("/zoved-clipboard-XXXXXX"));
  if (!folder->isValid()) return {};
  QFile script(folder->filePath(QStringLiteral("cat")));
  QByteArray text(readerNotingCat);
  text.replace("exec CAT", "exec '" + QFile::encodeName(cat) + "'");
  if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size()) return {};
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  readerFolder_ = std::move(folder);
  return readerFolder_->path();
}

QByteArrayList WlClipboardPasteboard::notedReads(const Source& source) const {
  if (!readerFolder_ || source.startedPid() <= 0) return {};
  QFile file(readerFolder_->filePath(QStringLiteral("reads-%1").arg(source.startedPid())));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArrayList lines = file.readAll().split('\n');
  // A line is whole once it ends.
  lines.removeLast();
  return lines;
}

std::optional<Pasteboard::WrittenTextReads> WlClipboardPasteboard::writtenTextReads(
    const std::optional<RunningApplication>& window) const {
  if (!text_ || !readersNoted_ || !window || !window->processIdentifier) return std::nullopt;
  WrittenTextReads reads;
  // Once it is gone (the compositor cancelled it for a newer copy), its
  // reads stay what it noted.
  reads.served = !sources_.empty() && sources_.back().get() == text_ && text_->running();
  const qint64 us = ::getpid();
  for (const QByteArray& line : notedReads(*text_)) {
    switch (readerOf(line, window, us)) {
      case Reader::ours: break;
      case Reader::window: ++reads.byWindow; break;
      case Reader::other: ++reads.byOthers; break;
      case Reader::unknown: ++reads.unknown; break;
    }
  }
  return reads;
}

QStringList WlClipboardPasteboard::formatsToKeep(const QStringList& offered) {
  QStringList order;
  QSet<QString> taken;
  const auto take = [&](const QString& type) {
    if (taken.contains(type)) return;
    taken.insert(type);
    order << type;
  };
  if (offered.contains(utf8Text)) take(utf8Text);
  for (const QString& type : offered) {
    if (type.startsWith(QLatin1String("text/plain"))) take(type);
  }
  for (const QString& type : offered) {
    if (!isBridgeFormat(type)) take(type);
  }
  // A copy that offers only the bridge's names keeps one of them.
  for (const QString& type : offered) take(type);
  return order;
}

PasteboardSnapshot WlClipboardPasteboard::firstReadable(const QStringList& order, const FormatReader& read) {
  // One that cannot be read gives way to the next, a few times, unless its
  // owner did not answer at all.
  for (qsizetype i = 0; i < std::min<qsizetype>(order.size(), snapshotAttempts); ++i) {
    const QString& type = order[i];
    bool stalled = false;
    if (std::optional<QByteArray> data = read(type, &stalled)) return {PasteboardItem{{{type, *data}}}};
    wlrootsLog().error(QStringLiteral("The clipboard's %1 could not be read: it is not kept").arg(type));
    if (stalled) break;
  }
  return {};
}

PasteboardSnapshot WlClipboardPasteboard::snapshot() {
  // Only the format a restore writes back is read.
  return firstReadable(formatsToKeep(types()),
                       [this](const QString& type, bool* stalled) { return read(type, stalled); });
}

WlClipboardPasteboard::Source* WlClipboardPasteboard::serve(const QString& type, const QByteArray& data,
                                                            bool noteReads) {
  if (waylandDisplay_.isEmpty()) return nullptr;
  // Sources replaced earlier have ended once the compositor cancelled them;
  // what was noted of their reads goes with them.
  std::erase_if(sources_, [this](const std::unique_ptr<Source>& s) {
    if (s->running()) return false;
    if (readerFolder_) {
      QFile::remove(readerFolder_->filePath(QStringLiteral("reads-%1").arg(s->startedPid())));
      QFile::remove(readerFolder_->filePath(QStringLiteral("watch-%1").arg(s->startedPid())));
    }
    return true;
  });
  const QString folder = noteReads ? readerFolder() : QString();
  auto source = std::make_unique<Source>(type, data);
  if (!source->start(waylandDisplay_, folder)) {
    wlrootsLog().error(QStringLiteral("wl-copy did not start"));
    return nullptr;
  }
  Source* started = source.get();
  sources_.push_back(std::move(source));
  text_ = nullptr;
  readersNoted_ = false;
  if (!folder.isEmpty()) {
    QFile watch(readerFolder_->filePath(QStringLiteral("watch-%1").arg(started->startedPid())));
    (void)watch.open(QIODevice::WriteOnly);
  }
  // The copy takes the clipboard a moment after its input ends: a paste
  // chord sent in between would paste what was there. Where its reads are
  // noted, the first noted one (ours) says that it serves, even when what
  // was there held the same text; without one within the wait, its reads
  // are not noted (a wl-copy that serves them otherwise).
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    const bool same = read(type, nullptr, ownershipLook) == data;
    readersNoted_ = !folder.isEmpty() && !notedReads(*started).isEmpty();
    if (same && (folder.isEmpty() || readersNoted_)) break;
    if (!started->running() || waited.elapsed() >= ownershipWait.count()) {
      if (same) break;
      wlrootsLog().error(QStringLiteral("The clipboard did not take the copy within %1 ms").arg(ownershipWait.count()));
      sources_.pop_back();
      return nullptr;
    }
    std::this_thread::sleep_for(10ms);
  }
  started->findFolder();
  return started;
}

bool WlClipboardPasteboard::writeString(const QString& text) {
  const QByteArray expected = text.toUtf8();
  Source* source = serve(utf8Text, expected, true);
  if (!source) return false;
  text_ = source;
  // Our own write moves the count once; what we see now is ours.
  ++changeCount_;
  seen_ = fingerprint();
  return true;
}

void WlClipboardPasteboard::write(const PasteboardSnapshot& items) {
  if (items.empty() || items.front().formats.isEmpty()) {
    ToolRun::run(QStringLiteral("wl-copy"), {"--clear"}, waylandDisplay_, {}, clipboardLimit, false);
  } else {
    QStringList offered;
    for (const auto& format : items.front().formats) offered << format.first;
    const QString type = formatsToKeep(offered).front();
    const auto chosen = std::find_if(items.front().formats.begin(), items.front().formats.end(),
                                     [&](const auto& f) { return f.first == type; });
    if (!serve(chosen->first, chosen->second)) {
      wlrootsLog().error(QStringLiteral("wl-copy did not take the restored clipboard"));
    }
  }
  ++changeCount_;
  seen_ = fingerprint();
}

QByteArray WlClipboardPasteboard::fingerprint() const {
  const QStringList offered = types();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(offered.join('\n').toUtf8());
  if (!offered.isEmpty()) hash.addData(read(offered.contains(utf8Text) ? utf8Text : offered.front()).value_or("\1"));
  return hash.result();
}

quint64 WlClipboardPasteboard::changeCount() const {
  const QByteArray now = fingerprint();
  if (now != seen_) {
    ++changeCount_;
    seen_ = now;
  }
  return changeCount_;
}
