#include "dictation/text_injector.h"

#include "core/character_count.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "dictation/insertable_text.h"
#include "platform/application_identity.h"
#include "platform/clock.h"
#include "platform/focused_window.h"
#include "platform/log.h"
#include "platform/synthetic_keys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QWidget>

#include <chrono>
#include <thread>

namespace {

const Log& textInjectorLog() {
  static const Log instance(QStringLiteral("textinjector"));
  return instance;
}

// UTF-16 units per typed chunk.
constexpr qsizetype typingChunkUnits = 64;

void injectorTrack(EventType event, const QVariantMap& properties) {
  Telemetry::trackEvent(event, properties);
}

// Text typed into a terminal: a typed line break is a Return, which would run
// each line as a command, so line breaks become spaces.
QString typedIntoTerminal(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  for (QChar& c : text) {
    if (c == u'\n' || c == u'\r') c = u' ';
  }
  return text;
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

bool TextInjector::insertText(const QString& dictated, quint32 confirmDelayMs, bool keepOriginalClipboard) {
  const QString text = InsertableText::clean(dictated);
  if (text.size() != dictated.size()) {
    textInjectorLog().info(QStringLiteral("insertText :: dropped %1 control or bidirectional-override units")
                   .arg(dictated.size() - text.size()));
  }
  if (text.isEmpty()) {
    textInjectorLog().info(QStringLiteral("insertText :: nothing left to insert"));
    return false;
  }
  const qint64 chars = characterCount(text);
  if (insertDirectly(text)) {
    textInjectorLog().debug(QStringLiteral("insertText :: 🎯 Direct insertion into NSTextInputClient success."));
    injectorTrack(EventType::textInjectionSuccess, {{"method", "direct_nstextinputclient"}, {"char_count", chars}});
    return true;
  }

  QElapsedTimer elapsed;
  elapsed.start();
  Pasteboard& pasteboard = Pasteboard::shared();
  const auto front = FocusedWindow::shared().frontmostApplication();

  const bool terminal = front && (ApplicationIdentity::pastesByTyping(*front) ||
                                  ApplicationIdentity::isTerminalEmulator(*front));
  // The terminal would take the paste chord as a ^V byte.
  if (front && ApplicationIdentity::pastesByTyping(*front)) {
    textInjectorLog().info(QStringLiteral("insertText :: front application has no clipboard paste chord, typing"));
    injectorTrack(EventType::textInjectionFallback,
          {{"reason", "terminal_without_paste_chord"}, {"char_count", chars}, {"fallback_method", "unicode_typing"}});
    const QString line = typedIntoTerminal(text);
    const Outcome outcome = typeUnicode(line, chars);
    if (outcome == Outcome::modifiersHeld && pasteboard.writeString(line)) {
      // Kept where the user can paste it once the keys are up.
      textInjectorLog().info(QStringLiteral("insertText :: the text stays on the clipboard"));
    }
    logOutcome(outcome, chars, elapsed.elapsed());
    return outcome == Outcome::typed;
  }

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

  Outcome outcome = Outcome::failed;
  if (pasteboard.writeString(text)) {
    const quint64 written = pasteboard.changeCount();
    SyntheticKeys& keys = SyntheticKeys::shared();
    const auto result = keys.postPaste(terminal);
    if (!result && result.error() == SyntheticKeys::Error::sourceFailed) {
      textInjectorLog().error(QStringLiteral("postKeyComboPaste :: Failed to open the synthetic key connection"));
      injectorTrack(EventType::textInjectionFailed, {{"reason", "cgevent_source_failed"}, {"method", "pasteboard_cmdv"}});
    } else if (!result && result.error() == SyntheticKeys::Error::modifiersHeld) {
      // No restore: the text stays on the clipboard for the user to paste.
      outcome = Outcome::modifiersHeld;
      injectorTrack(EventType::textInjectionFailed, {{"reason", "modifier_keys_held"}, {"method", "pasteboard_cmdv"}});
    } else if (!result) {
      textInjectorLog().error(QStringLiteral("postKeyComboPaste :: Failed to send the paste keys"));
      injectorTrack(EventType::textInjectionFailed, {{"reason", "cgevent_creation_failed"}, {"method", "pasteboard_cmdv"}});
    } else {
      outcome = Outcome::pasted;
      const bool previousEmpty = snapshot.empty();
      scheduleRestore(Restore{std::move(snapshot), written}, confirmDelayMs, keepOriginalClipboard);
      injectorTrack(EventType::textInjectionSuccess, {{"method", "pasteboard_cmdv"},
                                              {"char_count", chars},
                                              {"duration_ms", elapsed.elapsed()},
                                              {"previous_clipboard_empty", previousEmpty}});
    }
  } else {
    textInjectorLog().info(QStringLiteral("Pasteboard write failed, falling back to per-character typing"));
    injectorTrack(EventType::textInjectionFallback,
          {{"reason", "pasteboard_write_failed"}, {"char_count", chars}, {"fallback_method", "unicode_typing"}});
    outcome = typeUnicode(terminal ? typedIntoTerminal(text) : text, chars);
  }

  // Contents saved by an earlier paste of the run go back at once when this
  // paste did not go through (unless the text waits on the clipboard).
  if (outcome != Outcome::pasted && outcome != Outcome::modifiersHeld && takenOver && !snapshot.empty()) {
    pasteboard.write(snapshot);
  }
  logOutcome(outcome, chars, elapsed.elapsed());
  return outcome == Outcome::pasted || outcome == Outcome::typed;
}

void TextInjector::logOutcome(Outcome outcome, qint64 chars, qint64 ms) {
  switch (outcome) {
    case Outcome::pasted:
      textInjectorLog().debug(QStringLiteral("insertText :: 🔍 Inserted %1 chars. Took %2 ms").arg(chars).arg(ms));
      break;
    case Outcome::typed:
      textInjectorLog().debug(QStringLiteral("insertText :: 🔍 Typed %1 chars. Took %2 ms").arg(chars).arg(ms));
      break;
    case Outcome::modifiersHeld:
      textInjectorLog().error(QStringLiteral("insertText :: not inserted: modifier keys stayed held for %1 ms, keys would have "
                                 "become shortcuts")
                      .arg(SyntheticKeys::shared().modifierReleaseWait.count()));
      break;
    case Outcome::failed:
      textInjectorLog().error(QStringLiteral("insertText :: not inserted (%1 chars). Took %2 ms").arg(chars).arg(ms));
      break;
  }
}

TextInjector::Outcome TextInjector::typeUnicode(const QString& text, qint64 chars) {
  SyntheticKeys& keys = SyntheticKeys::shared();
  if (!keys.canPost()) {
    textInjectorLog().error(QStringLiteral("typeUnicode :: Failed to open the synthetic key connection"));
    injectorTrack(EventType::textInjectionFailed,
          {{"reason", "cgevent_source_failed"}, {"method", "unicode_typing"}, {"char_count", chars}});
    return Outcome::failed;
  }
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype length = std::min(typingChunkUnits, text.size() - start);
    // A surrogate pair stays in one chunk.
    if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate()) length -= 1;
    const auto typed = keys.typeText(text.mid(start, length));
    if (!typed && typed.error() == SyntheticKeys::Error::modifiersHeld) {
      injectorTrack(EventType::textInjectionFailed,
            {{"reason", "modifier_keys_held"}, {"method", "unicode_typing"}, {"char_count", chars}});
      return Outcome::modifiersHeld;
    }
    // Any other chunk that cannot be typed is skipped; the pause follows anyway.
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    start += length;
  }
  return Outcome::typed;
}

void TextInjector::scheduleRestore(Restore restore, quint32 delayMicroseconds, bool chained) {
  const auto delay = std::chrono::milliseconds((static_cast<qint64>(delayMicroseconds) + 500) / 1000);
  restore.unreadUntil = Clock::shared().monotonicNow() + delay + unreadRestoreWait;
  if (chained) {
    // Step 3 already dropped any earlier pending restore.
    pendingRestore_ = PendingRestore{std::move(restore), nullptr};
    pendingRestore_->work = Clock::shared().after(delay, [this] { runChainedRestore(); });
    return;
  }
  auto timer = Clock::shared().makeTimer();
  Timer* self = timer.get();
  // The clocks call a copy of the handler, so it may drop its own timer.
  timer->onTimeout = [this, self, restore = std::move(restore)] {
    if (!runRestore(restore)) return self->start(unreadRestoreStep, false);
    std::erase_if(plainRestores_, [self](const std::unique_ptr<Timer>& t) { return t.get() == self; });
  };
  timer->start(delay, false);
  plainRestores_.push_back(std::move(timer));
}

void TextInjector::runChainedRestore() {
  if (!runRestore(pendingRestore_->restore)) {
    pendingRestore_->work = Clock::shared().after(unreadRestoreStep, [this] { runChainedRestore(); });
    return;
  }
  pendingRestore_.reset();
}

bool TextInjector::runRestore(const Restore& restore) {
  if (restore.snapshot.empty()) return true;  // it was empty: the dictated text stays
  Pasteboard& pasteboard = Pasteboard::shared();
  // A window that has not fetched the paste yet would find the restored
  // contents instead (asked before our own reads below).
  if (pasteboard.writtenTextUnread() && Clock::shared().monotonicNow() < restore.unreadUntil) return false;
  // Whatever the user copied since our write stays.
  if (pasteboard.changeCount() != restore.writtenChangeCount) return true;
  pasteboard.write(restore.snapshot);
  return true;
}
