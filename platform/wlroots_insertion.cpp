#include "platform/wlroots_insertion.h"

#include "platform/log.h"
#include "platform/wayland_tools.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>

namespace {

const Log& wlrootsLog() {
  static const Log l(QStringLiteral("WaylandInsertion"));
  return l;
}

constexpr int firstKeyDelayMs = 200;
constexpr auto clipboardLimit = std::chrono::seconds(3);
constexpr auto ownershipWait = std::chrono::milliseconds(1000);

// Formats XWayland's bridge or wl-copy itself adds: not the copy's own.
bool isBridgeFormat(const QString& type) {
  static const QStringList names = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "STRING", "TEXT",
                                    "UTF8_STRING", "COMPOUND_TEXT", "text/plain"};
  return names.contains(type);
}

const QString utf8Text = QStringLiteral("text/plain;charset=utf-8");

}  // namespace

WtypeSyntheticKeys::WtypeSyntheticKeys(QString waylandDisplay) : waylandDisplay_(std::move(waylandDisplay)) {}

QStringList WtypeSyntheticKeys::pasteArguments(bool terminal) {
  QStringList arguments{"-s", QString::number(firstKeyDelayMs), "-M", "ctrl"};
  if (terminal) arguments << "-M" << "shift";
  arguments << "-k" << "v";
  if (terminal) arguments << "-m" << "shift";
  arguments << "-m" << "ctrl";
  return arguments;
}

QStringList WtypeSyntheticKeys::typingArguments(const QString& text) {
  // "--": a text that starts with a dash is text, not an option.
  return {"-s", QString::number(firstKeyDelayMs), "--", text};
}

bool WtypeSyntheticKeys::canPost() { return !waylandDisplay_.isEmpty() && ToolRun::installed("wtype"); }

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::postPaste(bool terminal) {
  return run(pasteArguments(terminal));
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::typeText(const QString& text) {
  if (text.isEmpty()) return {};
  return run(typingArguments(text));
}

std::expected<void, SyntheticKeys::Error> WtypeSyntheticKeys::run(const QStringList& arguments) {
  if (waylandDisplay_.isEmpty()) return std::unexpected(Error::sourceFailed);
  const ToolRun result = ToolRun::run(QStringLiteral("wtype"), arguments, waylandDisplay_);
  if (result.ok()) return {};
  if (!result.started) {
    wlrootsLog().error(QStringLiteral("wtype is not installed or did not start"));
    return std::unexpected(Error::sourceFailed);
  }
  const QString why = QString::fromUtf8(result.errors).trimmed();
  wlrootsLog().error(QStringLiteral("wtype failed (exit %1): %2").arg(result.exitCode).arg(why));
  // No virtual keyboard, or no compositor: nothing can be posted.
  if (!result.finished || why.contains(QLatin1String("virtual keyboard"), Qt::CaseInsensitive) ||
      why.contains(QLatin1String("connection"), Qt::CaseInsensitive)) {
    return std::unexpected(Error::sourceFailed);
  }
  return std::unexpected(Error::eventFailed);
}

WlClipboardPasteboard::WlClipboardPasteboard(QString waylandDisplay) : waylandDisplay_(std::move(waylandDisplay)) {}

WlClipboardPasteboard::~WlClipboardPasteboard() {
  // Our copies end with us, as the X11 clipboard's owner's contents do.
  if (source_) retired_.push_back(std::move(source_));
  for (const std::unique_ptr<QProcess>& source : retired_) {
    if (source->state() == QProcess::NotRunning) continue;
    source->terminate();
    source->waitForFinished(500);
  }
}

QStringList WlClipboardPasteboard::types() const {
  const ToolRun result = ToolRun::run(QStringLiteral("wl-paste"), {"--list-types"}, waylandDisplay_, {}, clipboardLimit);
  // An empty clipboard ends wl-paste with an error: no formats.
  if (!result.ok()) return {};
  QStringList out;
  for (const QByteArray& line : result.output.split('\n')) {
    const QString type = QString::fromUtf8(line).trimmed();
    if (!type.isEmpty() && !out.contains(type)) out.append(type);
  }
  return out;
}

QByteArray WlClipboardPasteboard::read(const QString& type) const {
  const ToolRun result =
      ToolRun::run(QStringLiteral("wl-paste"), {"--no-newline", "--type", type}, waylandDisplay_, {}, clipboardLimit);
  if (!result.ok()) return {};
  // wl-paste has read all of it: what our text's source wrote for us (until
  // it owns the clipboard, the reads are of what was there).
  if (source_ && source_->state() == QProcess::Running && result.output == sourceText_) {
    ownReadBytes_ += result.output.size();
  }
  return result.output;
}

std::optional<qint64> WlClipboardPasteboard::sourceBytesWritten() const {
  if (!source_ || source_->state() != QProcess::Running) return std::nullopt;
  QFile io(QStringLiteral("/proc/%1/io").arg(source_->processId()));
  if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return std::nullopt;
}

bool WlClipboardPasteboard::writtenTextUnread() const {
  const std::optional<qint64> written = sourceBytesWritten();
  return written && *written - ownReadBytes_ <= sourceBaseline_;
}

PasteboardSnapshot WlClipboardPasteboard::snapshot() {
  const QStringList offered = types();
  PasteboardItem item;
  for (const QString& type : offered) {
    // The plain-text aliases come back with the UTF-8 text; a copy that
    // offers only them keeps one.
    if (isBridgeFormat(type) && (offered.contains(utf8Text) || type != offered.front())) continue;
    item.formats.append({type, read(type)});
  }
  if (item.formats.isEmpty()) return {};
  return {item};
}

bool WlClipboardPasteboard::writeString(const QString& text) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("wl-copy"));
  if (program.isEmpty() || waylandDisplay_.isEmpty()) return false;
  // Sources replaced earlier have ended once the compositor cancelled them.
  std::erase_if(retired_, [](const std::unique_ptr<QProcess>& p) { return p->state() == QProcess::NotRunning; });
  if (source_) retired_.push_back(std::move(source_));
  // In the foreground, so that what it serves can be told from our reads.
  auto source = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay_);
  source->setProcessEnvironment(environment);
  source->setStandardOutputFile(QProcess::nullDevice());
  source->setStandardErrorFile(QProcess::nullDevice());
  source->start(program, {"--foreground", "--type", utf8Text});
  const QByteArray expected = text.toUtf8();
  if (!source->waitForStarted(int(std::chrono::milliseconds(clipboardLimit).count()))) {
    wlrootsLog().error(QStringLiteral("wl-copy did not start"));
    return false;
  }
  source->write(expected);
  source->closeWriteChannel();
  source->waitForBytesWritten(int(std::chrono::milliseconds(clipboardLimit).count()));
  source_ = std::move(source);
  sourceText_ = expected;
  ownReadBytes_ = 0;
  // The copy takes the clipboard a moment after its input ends: a paste
  // chord sent in between would paste what was there.
  const auto deadline = std::chrono::steady_clock::now() + ownershipWait;
  while (read(utf8Text) != expected) {
    if (source_->state() != QProcess::Running || std::chrono::steady_clock::now() >= deadline) {
      wlrootsLog().error(QStringLiteral("The clipboard did not take the text within %1 ms").arg(ownershipWait.count()));
      return false;
    }
    // Waiting on it also notices at once when it ends (no compositor).
    source_->waitForFinished(10);
  }
  // Our own write moves the count once; what we see now is ours.
  ++changeCount_;
  seen_ = fingerprint();
  // wl-copy keeps its input in a file of its own: what it wrote beyond our
  // reads so far was not for a reader.
  sourceBaseline_ = sourceBytesWritten().value_or(0) - ownReadBytes_;
  return true;
}

void WlClipboardPasteboard::write(const PasteboardSnapshot& items) {
  if (items.empty() || items.front().formats.isEmpty()) {
    ToolRun::run(QStringLiteral("wl-copy"), {"--clear"}, waylandDisplay_, {}, clipboardLimit, false);
  } else {
    const auto& formats = items.front().formats;
    auto chosen = std::find_if(formats.begin(), formats.end(), [](const auto& f) { return f.first == utf8Text; });
    if (chosen == formats.end()) {
      chosen = std::find_if(formats.begin(), formats.end(),
                            [](const auto& f) { return f.first.startsWith(QLatin1String("text/plain")); });
    }
    if (chosen == formats.end()) chosen = formats.begin();
    const ToolRun result = ToolRun::run(QStringLiteral("wl-copy"), {"--type", chosen->first}, waylandDisplay_,
                                        chosen->second, clipboardLimit, false);
    if (!result.ok()) wlrootsLog().error(QStringLiteral("wl-copy did not take the restored clipboard"));
  }
  ++changeCount_;
  seen_ = fingerprint();
}

QByteArray WlClipboardPasteboard::fingerprint() const {
  const QStringList offered = types();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(offered.join('\n').toUtf8());
  if (!offered.isEmpty()) hash.addData(read(offered.contains(utf8Text) ? utf8Text : offered.front()));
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
