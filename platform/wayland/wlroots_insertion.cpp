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

// The processes `pid` has started and not reaped yet.
QByteArray childrenOf(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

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

}  // namespace

// One `wl-copy --foreground` of ours, with the folder it keeps our bytes in.
class WlClipboardPasteboard::Source {
 public:
  Source(QString type, QByteArray data) : type_(std::move(type)), data_(std::move(data)) {}
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { end(); }

  bool start(const QString& waylandDisplay) {
    before_ = bufferFolders();
    // wl-copy removes its file when the compositor takes the copy away or
    // goes, but a signal ends it with the file left in /tmp (it does not
    // follow TMPDIR): at logout every process of the session gets SIGTERM,
    // and the user's clipboard would stay on disk. It ends with the
    // compositor instead, or through end(), which removes the file.
    return process_.start(QStringLiteral("wl-copy"), {"--foreground", "--type", type_}, waylandDisplay, data_, false,
                          true);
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

  pid_t pid() const { return process_.pid(); }
  const QString& type() const { return type_; }
  const QByteArray& data() const { return data_; }

 private:
  QString type_;
  QByteArray data_;
  ToolProcess process_;
  QStringList before_;
  QString folder_;
};

WtypeSyntheticKeys::WtypeSyntheticKeys(QString waylandDisplay, QString swaySocket)
    : waylandDisplay_(std::move(waylandDisplay)), swaySocket_(std::move(swaySocket)) {
  // Made on the main thread, it asks sway nothing: the keyboard is looked
  // for before each run, on the thread of the keys.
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

bool WtypeSyntheticKeys::holdsKeyboard() { return keyboard_ && keyboard_->running(); }

void WtypeSyntheticKeys::holdKeyboardWhereTheSeatHasNone() {
  if (swaySocket_.isEmpty() || waylandDisplay_.isEmpty() || holdsKeyboard()) return;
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

bool WtypeSyntheticKeys::canPost() { return !waylandDisplay_.isEmpty() && ToolRun::installed("wtype"); }

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::postPaste(bool terminal) {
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
  // wl-paste has read all of it: what our text's source wrote for us (until
  // it owns the clipboard, the reads are of what was there).
  if (text_ && !sources_.empty() && sources_.back().get() == text_ && result.output == text_->data()) {
    ownReadBytes_ += result.output.size();
  }
  return result.output;
}

std::optional<qint64> WlClipboardPasteboard::sourceBytesWritten() const {
  if (!text_ || !text_->running()) return std::nullopt;
  QFile io(QStringLiteral("/proc/%1/io").arg(text_->pid()));
  if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return std::nullopt;
}

bool WlClipboardPasteboard::writtenTextUnread() const {
  const std::optional<WrittenTextReads> reads = writtenTextReads();
  return reads && reads->served && reads->bytesRead <= 0;
}

std::optional<Pasteboard::WrittenTextReads> WlClipboardPasteboard::writtenTextReads() const {
  if (!text_) return std::nullopt;
  // Once it is gone (the compositor cancelled it for a newer copy), what
  // it served stays what was last seen.
  const bool newest = !sources_.empty() && sources_.back().get() == text_;
  if (!newest || !text_->running()) return WrittenTextReads{false, lastBytesRead_};
  const std::optional<qint64> written = sourceBytesWritten();
  if (!written) return std::nullopt;
  lastBytesRead_ = std::max<qint64>(0, *written - ownReadBytes_ - sourceBaseline_);
  return WrittenTextReads{true, lastBytesRead_};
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

WlClipboardPasteboard::Source* WlClipboardPasteboard::serve(const QString& type, const QByteArray& data) {
  if (waylandDisplay_.isEmpty()) return nullptr;
  // Sources replaced earlier have ended once the compositor cancelled them.
  std::erase_if(sources_, [](const std::unique_ptr<Source>& s) { return !s->running(); });
  auto source = std::make_unique<Source>(type, data);
  if (!source->start(waylandDisplay_)) {
    wlrootsLog().error(QStringLiteral("wl-copy did not start"));
    return nullptr;
  }
  Source* started = source.get();
  sources_.push_back(std::move(source));
  text_ = nullptr;
  // The copy takes the clipboard a moment after its input ends: a paste
  // chord sent in between would paste what was there.
  QElapsedTimer waited;
  waited.start();
  while (read(type, nullptr, ownershipLook) != data) {
    if (!started->running() || waited.elapsed() >= ownershipWait.count()) {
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
  Source* source = serve(utf8Text, expected);
  if (!source) return false;
  text_ = source;
  // serve() read it once, to see it take the clipboard.
  ownReadBytes_ = expected.size();
  lastBytesRead_ = 0;
  // Our own write moves the count once; what we see now is ours.
  ++changeCount_;
  seen_ = fingerprint();
  // wl-copy serves each read through a "cat" of its own, whose bytes count
  // as wl-copy's once it has reaped it: the count is whole when none is left.
  QElapsedTimer settling;
  settling.start();
  while (source->running() && !childrenOf(source->pid()).isEmpty() && settling.elapsed() < ownershipWait.count()) {
    std::this_thread::sleep_for(5ms);
  }
  // wl-copy keeps its input in a file of its own, the text's size; what it
  // wrote beyond that and our reads went to another reader already (one
  // that watches for changes reads every new copy at once).
  sourceBaseline_ = std::min<qint64>(sourceBytesWritten().value_or(0) - ownReadBytes_, expected.size());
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
