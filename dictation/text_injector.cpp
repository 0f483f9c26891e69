#include "dictation/text_injector.h"

#include "account/event_type.h"
#include "account/user_session_manager.h"
#include "platform/application_identity.h"
#include "platform/clock.h"
#include "platform/focused_window.h"
#include "platform/log.h"
#include "platform/synthetic_keys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <chrono>
#include <thread>

namespace {

const Log& log() {
  static const Log instance(QStringLiteral("textinjector"));
  return instance;
}

// UTF-16 units per typed chunk.
constexpr qsizetype typingChunkUnits = 64;

qint64 characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qint64 count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

void track(EventType event, const QVariantMap& properties) {
  UserSessionManager::shared().trackEvent(event, properties);
}

}  // namespace

TextInjector::TextInjector() = default;

TextInjector::~TextInjector() = default;

bool TextInjector::insertDirectly(const QString& text) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) return false;
  QWidget* window = QApplication::activeWindow();
  QWidget* focus = QApplication::focusWidget();
  if (!window || !focus || focus->window() != window) return false;
  // A widget that takes text input takes a committed input-method string,
  // as if typed: at the caret, replacing the selection, with undo.
  if (!focus->testAttribute(Qt::WA_InputMethodEnabled)) return false;
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(focus, &event);
  return true;
}

void TextInjector::insertText(const QString& text, quint32 confirmDelayMs, bool keepOriginalClipboard) {
  const qint64 chars = characterCount(text);
  if (insertDirectly(text)) {
    log().debug(QStringLiteral("insertText :: 🎯 Direct insertion into NSTextInputClient success."));
    track(EventType::textInjectionSuccess, {{"method", "direct_nstextinputclient"}, {"char_count", chars}});
    return;
  }

  QElapsedTimer elapsed;
  elapsed.start();
  Pasteboard& pasteboard = Pasteboard::shared();

  PasteboardSnapshot snapshot;
  bool takenOver = false;
  // A copy the user made since the earlier paste of the run is what goes
  // back now, not what that paste saved.
  if (pendingRestore_ && pasteboard.changeCount() != pendingRestore_->restore.writtenChangeCount) {
    pendingRestore_.reset();
  }
  if (keepOriginalClipboard && pendingRestore_) {
    snapshot = std::move(pendingRestore_->restore.snapshot);
    pendingRestore_.reset();  // cancels its work
    takenOver = true;
  } else {
    snapshot = pasteboard.snapshot();
  }

  bool pasted = false;
  if (pasteboard.writeString(text)) {
    const quint64 written = pasteboard.changeCount();
    SyntheticKeys& keys = SyntheticKeys::shared();
    const auto front = FocusedWindow::shared().frontmostApplication();
    const bool terminal = front && ApplicationIdentity::isTerminalEmulator(*front);
    const auto result = keys.postPaste(terminal);
    if (!result && result.error() == SyntheticKeys::Error::sourceFailed) {
      log().error(QStringLiteral("postKeyComboPaste :: Failed to create CGEventSource"));
      track(EventType::textInjectionFailed, {{"reason", "cgevent_source_failed"}, {"method", "pasteboard_cmdv"}});
    } else if (!result) {
      log().error(QStringLiteral("postKeyComboPaste :: Failed to create CGEvent"));
      track(EventType::textInjectionFailed, {{"reason", "cgevent_creation_failed"}, {"method", "pasteboard_cmdv"}});
    } else {
      pasted = true;
      const bool previousEmpty = snapshot.empty();
      scheduleRestore(Restore{std::move(snapshot), written}, confirmDelayMs, keepOriginalClipboard);
      track(EventType::textInjectionSuccess, {{"method", "pasteboard_cmdv"},
                                              {"char_count", chars},
                                              {"duration_ms", elapsed.elapsed()},
                                              {"previous_clipboard_empty", previousEmpty}});
    }
  } else {
    log().info(QStringLiteral("Pasteboard write failed, falling back to per-character typing"));
    track(EventType::textInjectionFallback,
          {{"reason", "pasteboard_write_failed"}, {"char_count", chars}, {"fallback_method", "unicode_typing"}});
    if (!SyntheticKeys::shared().canPost()) {
      log().error(QStringLiteral("typeUnicode :: Failed to create CGEventSource"));
      track(EventType::textInjectionFailed,
            {{"reason", "cgevent_source_failed"}, {"method", "unicode_typing"}, {"char_count", chars}});
    } else {
      typeUnicode(text);
    }
  }

  // Contents saved by an earlier paste of the run go back at once when this
  // paste did not go through.
  if (!pasted && takenOver && !snapshot.empty()) pasteboard.write(snapshot);

  log().debug(QStringLiteral("insertText :: 🔍 Inserted %1 chars. Took %2 ms").arg(chars).arg(elapsed.elapsed()));
}

void TextInjector::typeUnicode(const QString& text) {
  SyntheticKeys& keys = SyntheticKeys::shared();
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype length = std::min(typingChunkUnits, text.size() - start);
    // A surrogate pair stays in one chunk.
    if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate()) length -= 1;
    // A chunk that cannot be typed is skipped; the pause follows anyway.
    (void)keys.typeText(text.mid(start, length));
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    start += length;
  }
}

void TextInjector::scheduleRestore(Restore restore, quint32 delayMicroseconds, bool chained) {
  const auto delay = std::chrono::milliseconds((static_cast<qint64>(delayMicroseconds) + 500) / 1000);
  if (chained) {
    // Step 3 already dropped any earlier pending restore.
    pendingRestore_ = PendingRestore{std::move(restore), nullptr};
    pendingRestore_->work = Clock::shared().after(delay, [this] {
      const Restore due = std::move(pendingRestore_->restore);
      pendingRestore_.reset();
      runRestore(due);
    });
    return;
  }
  auto timer = Clock::shared().makeTimer();
  Timer* self = timer.get();
  // The clocks call a copy of the handler, so it may drop its own timer.
  timer->onTimeout = [this, self, restore = std::move(restore)] {
    runRestore(restore);
    std::erase_if(plainRestores_, [self](const std::unique_ptr<Timer>& t) { return t.get() == self; });
  };
  timer->start(delay, false);
  plainRestores_.push_back(std::move(timer));
}

void TextInjector::runRestore(const Restore& restore) {
  if (restore.snapshot.empty()) return;  // it was empty: the dictated text stays
  Pasteboard& pasteboard = Pasteboard::shared();
  // Whatever the user copied since our write stays.
  if (pasteboard.changeCount() != restore.writtenChangeCount) return;
  pasteboard.write(restore.snapshot);
}
