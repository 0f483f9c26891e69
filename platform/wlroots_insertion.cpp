#include "platform/wlroots_insertion.h"

#include "platform/log.h"
#include "platform/wayland_tools.h"

#include <QCryptographicHash>

#include <algorithm>
#include <thread>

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
  return result.ok() ? result.output : QByteArray();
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
  const ToolRun result = ToolRun::run(QStringLiteral("wl-copy"), {"--type", utf8Text}, waylandDisplay_,
                                      text.toUtf8(), clipboardLimit, false);
  if (!result.ok()) {
    wlrootsLog().error(QStringLiteral("wl-copy did not take the text (exit %1)").arg(result.exitCode));
    return false;
  }
  // wl-copy's own exit comes before its child owns the clipboard: a paste
  // chord sent in between would paste what was there.
  const QByteArray expected = text.toUtf8();
  const auto deadline = std::chrono::steady_clock::now() + ownershipWait;
  while (read(utf8Text) != expected) {
    if (std::chrono::steady_clock::now() >= deadline) {
      wlrootsLog().error(QStringLiteral("The clipboard did not take the text within %1 ms").arg(ownershipWait.count()));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Our own write moves the count once; what we see now is ours.
  ++changeCount_;
  seen_ = fingerprint();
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
