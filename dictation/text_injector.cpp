#include "dictation/text_injector.h"

#include "core/character_count.h"
#include "core/event_type.h"
#include "core/telemetry.h"
#include "dictation/insertable_text.h"
#include "platform/apps/application_identity.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/serial_queue.h"
#include "platform/focused_window.h"
#include "platform/pasteboard_queue.h"
#include "platform/synthetic_keys.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QWidget>

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>
#include <type_traits>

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

// Runs a call of a desktop tool on `queue` (none: right here, the future
// then ready at once).
template <class F>
QFuture<std::invoke_result_t<F>> onTools(SerialQueue* queue, F call) {
  if (queue) return queue->submit(std::move(call));
  return QtFuture::makeReadyFuture(call());
}

// The queue for an object whose calls wait on other programs.
SerialQueue* queueFor(bool waitsOnOtherProcesses, SerialQueue* queue) { return waitsOnOtherProcesses ? queue : nullptr; }

void giveAnswer(QPromise<TextInjector::Result>& promise, TextInjector::Result result) {
  if (promise.future().isFinished()) return;
  promise.addResult(std::move(result));
  promise.finish();
}

// Resumes after `delay` on the process clock.
QCoro::Task<void> pause(std::chrono::milliseconds delay) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> done = promise->future();
  const std::unique_ptr<Timer> timer = Clock::shared().after(delay, [promise] { promise->finish(); });
  co_await done;
}

// Resumes after `delay` on the process clock or in real time, whichever
// comes first: for a look at what other programs do, in real time.
QCoro::Task<void> lookPause(std::chrono::milliseconds delay) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> done = promise->future();
  const auto finish = [promise] {
    if (!promise->future().isFinished()) promise->finish();
  };
  const std::unique_ptr<Timer> timer = Clock::shared().after(delay, finish);
  QTimer real;
  real.setSingleShot(true);
  QObject::connect(&real, &QTimer::timeout, finish);
  real.start(delay);
  co_await done;
}

}  // namespace

// Ends a coroutine's turn however it returns, and answers its caller (not
// inserted, unless it said otherwise).
struct TextInjector::TurnEnd {
  TextInjector* self;
  std::weak_ptr<Life> life;
  std::shared_ptr<QPromise<Result>> answer;
  TurnEnd(TextInjector* self, std::weak_ptr<Life> life, std::shared_ptr<QPromise<Result>> answer)
      : self(self), life(std::move(life)), answer(std::move(answer)) {}
  TurnEnd(const TurnEnd&) = delete;
  TurnEnd& operator=(const TurnEnd&) = delete;
  ~TurnEnd() {
    if (answer) giveAnswer(*answer, {});
    if (life.lock()) self->endTurn();
  }
};

TextInjector::TextInjector() = default;

TextInjector::~TextInjector() {
  life_.reset();
  // Finishes the tool calls under way, on the queue's thread.
  tools_.reset();
}

bool TextInjector::toolsOffMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

SerialQueue& TextInjector::tools() {
  if (!tools_) tools_ = std::make_unique<SerialQueue>(QStringLiteral("text-delivery"));
  return *tools_;
}

void TextInjector::takeTurn(std::function<void()> start) {
  if (inTurn_) {
    waitingTurns_.push_back(std::move(start));
    return;
  }
  inTurn_ = true;
  start();
}

void TextInjector::endTurn() {
  inTurn_ = false;
  if (waitingTurns_.empty()) return;
  std::function<void()> next = std::move(waitingTurns_.front());
  waitingTurns_.pop_front();
  inTurn_ = true;
  next();
}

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

QCoro::Task<TextInjector::Result> TextInjector::insertText(QString dictated, std::chrono::microseconds restoreDelay) {
  const QString text = InsertableText::clean(dictated);
  if (text.size() != dictated.size()) {
    textInjectorLog().info(QStringLiteral("insertText :: dropped %1 control or bidirectional-override units")
                   .arg(dictated.size() - text.size()));
  }
  if (text.isEmpty()) {
    textInjectorLog().info(QStringLiteral("insertText :: nothing left to insert"));
    co_return Result{};
  }
  const qint64 chars = characterCount(text);
  if (insertDirectly(text)) {
    textInjectorLog().debug(QStringLiteral("insertText :: 🎯 Direct insertion into NSTextInputClient success."));
    injectorTrack(EventType::textInjectionSuccess, {{"method", "direct_nstextinputclient"}, {"char_count", chars}});
    co_return Result{true, std::nullopt};
  }
  auto answer = std::make_shared<QPromise<Result>>();
  answer->start();
  const QFuture<Result> answered = answer->future();
  Insertion insertion{text, chars, restoreDelay, std::move(answer)};
  takeTurn([this, insertion]() mutable { insert(this, std::weak_ptr<Life>(life_), std::move(insertion)); });
  // Nothing of this object is touched once the insertion has begun: it may
  // be gone when the answer comes.
  QFuture<void> ended(answered);
  co_await ended;
  co_return answered.resultCount() > 0 ? answered.result() : Result{};
}

QCoro::Task<void> TextInjector::insert(TextInjector* self, std::weak_ptr<Life> life, Insertion insertion) {
  const TurnEnd turn{self, life, insertion.answer};
  const QString text = insertion.text;
  const qint64 chars = insertion.chars;
  QElapsedTimer elapsed;
  elapsed.start();
  FocusedWindow& focus = FocusedWindow::shared();
  const bool offMain = self->toolsOffMainThread();
  SerialQueue* focusTools = queueFor(offMain && focus.waitsOnOtherProcesses(), &self->tools());
  // Each tool call is made into a named future before it is awaited: GCC 12
  // destroys a temporary of a co_await's full expression twice.
  auto asked = onTools(focusTools, [&focus] { return focus.frontmostApplication(); });
  const auto front = co_await asked;
  if (!life.lock()) co_return;

  const bool terminal = front && (ApplicationIdentity::pastesByTyping(*front) ||
                                  ApplicationIdentity::isTerminalEmulator(*front));
  // The terminal would take the paste chord as a ^V byte.
  if (front && ApplicationIdentity::pastesByTyping(*front)) {
    textInjectorLog().info(QStringLiteral("insertText :: front application has no clipboard paste chord, typing"));
    injectorTrack(EventType::textInjectionFallback,
          {{"reason", "terminal_without_paste_chord"}, {"char_count", chars}, {"fallback_method", "unicode_typing"}});
    const QString line = typedIntoTerminal(text);
    auto typing = typeUnicode(self, life, line, chars);
    const Outcome outcome = co_await std::move(typing);
    if (!life.lock()) co_return;
    std::optional<QString> left;
    if (outcome == Outcome::modifiersHeld || outcome == Outcome::keysHeld) {
      auto kept = PasteboardQueue::shared().writeString(line);
      // Kept where the user can paste it once the keys are up.
      const std::optional<quint64> keptCount = co_await kept;
      if (!life.lock()) co_return;
      if (keptCount) {
        textInjectorLog().info(QStringLiteral("insertText :: the text stays on the clipboard"));
        left = QStringLiteral("keys_held");
      }
    }
    logOutcome(outcome, chars, elapsed.elapsed());
    giveAnswer(*insertion.answer, {outcome == Outcome::typed, left});
    co_return;
  }

  // A restore still pending (an earlier paste's, within its delay) is taken
  // over: what it saved goes back after this paste, not the earlier
  // dictation. A copy the user made since its write is what this paste
  // saves instead; a clipboard tool's copy of that dictation is not one.
  PasteboardSnapshot snapshot;
  bool takenOver = false;
  if (self->pendingRestore_) {
    auto looked = PasteboardQueue::shared().changedToOtherThan(self->pendingRestore_->restore.writtenChangeCount,
                                                               self->pendingRestore_->restore.writtenText);
    const bool changed = co_await looked;
    if (!life.lock()) co_return;
    if (self->pendingRestore_ && !changed) {
      snapshot = std::move(self->pendingRestore_->restore.snapshot);
      takenOver = true;
    }
    self->pendingRestore_.reset();  // cancels its work
  }
  if (!takenOver) {
    auto saved = PasteboardQueue::shared().snapshot();
    snapshot = co_await saved;
    if (!life.lock()) co_return;
  }

  Outcome outcome = Outcome::failed;
  auto writing = PasteboardQueue::shared().writeString(text);
  const auto written = co_await writing;
  if (!life.lock()) co_return;
  if (written) {
    auto served = awaitServed(self, life, terminal, front, text, insertion.restoreDelay);
    const Served paste = co_await std::move(served);
    outcome = paste.outcome;
    if (!life.lock()) co_return;
    if (outcome == Outcome::pasted) {
      const bool previousEmpty = snapshot.empty();
      self->scheduleRestore(Restore{std::move(snapshot), *written, text}, paste.restoreAfter);
      injectorTrack(EventType::textInjectionSuccess, {{"method", "pasteboard_cmdv"},
                                              {"char_count", chars},
                                              {"duration_ms", elapsed.elapsed()},
                                              {"previous_clipboard_empty", previousEmpty}});
    }
  } else {
    textInjectorLog().info(QStringLiteral("Pasteboard write failed, falling back to per-character typing"));
    injectorTrack(EventType::textInjectionFallback,
          {{"reason", "pasteboard_write_failed"}, {"char_count", chars}, {"fallback_method", "unicode_typing"}});
    auto typing = typeUnicode(self, life, terminal ? typedIntoTerminal(text) : text, chars);
    outcome = co_await std::move(typing);
    if (!life.lock()) co_return;
  }

  // Contents saved by an earlier paste go back at once when this paste did
  // not go through (unless the text waits on the clipboard).
  if ((outcome == Outcome::failed || outcome == Outcome::typed) && takenOver && !snapshot.empty()) {
    auto back = PasteboardQueue::shared().write(snapshot);
    co_await back;
    if (!life.lock()) co_return;
  }
  logOutcome(outcome, chars, elapsed.elapsed());
  std::optional<QString> left;
  if (outcome == Outcome::notServed) left = QStringLiteral("paste_not_fetched");
  if (outcome == Outcome::keysFailed) left = QStringLiteral("paste_keys_failed");
  if (outcome == Outcome::replaced) left = QStringLiteral("paste_replaced");
  if (written && (outcome == Outcome::modifiersHeld || outcome == Outcome::keysHeld)) left = QStringLiteral("keys_held");
  giveAnswer(*insertion.answer, {outcome == Outcome::pasted || outcome == Outcome::typed, left});
}

QCoro::Task<TextInjector::Served> TextInjector::awaitServed(TextInjector* self, std::weak_ptr<Life> life,
                                                            bool terminal, std::optional<RunningApplication> front,
                                                            QString text, std::chrono::microseconds restoreDelay) {
  SyntheticKeys& keys = SyntheticKeys::shared();
  const bool offMain = self->toolsOffMainThread();
  SerialQueue* keyTools = queueFor(offMain && keys.waitsOnOtherProcesses(), &self->tools());
  const bool chord = terminal;
  auto posting = onTools(keyTools, [&keys, chord] { return keys.postPaste(chord); });
  const auto posted = co_await posting;
  if (!life.lock()) co_return Served{};
  std::optional<std::expected<void, SyntheticKeys::Error>> result;
  if (!posted) result = posted;
  // Until the keys are out and the window has read our text, whoever else
  // reads it meanwhile (a clipboard tool polling or watching it): only the
  // window's read is its paste, and the saved clipboard goes back only
  // after it. Where the readers cannot be told apart, only the keys'
  // outcome says the paste went (the portal's comes with its answers). The
  // keys are never ended before they are out.
  const std::chrono::milliseconds until = Clock::shared().monotonicNow() + servedWait;
  bool windowRead = false;
  bool untold = false;
  bool replaced = false;
  while (!result || *result) {
    auto looked = PasteboardQueue::shared().writtenTextReads(front);
    const std::optional<Pasteboard::WrittenTextReads> reads = co_await looked;
    if (!life.lock()) co_return Served{};
    if (!windowRead && !untold && !replaced) {
      if (!reads || reads->unknown > 0) {
        untold = true;
      } else if (reads->byWindow > 0) {
        windowRead = true;
      } else if (!reads->served) {
        // Another copy took its place: a clipboard tool's copy of our text
        // (a persistence tool copies every new copy again), whose reads
        // cannot be seen, or the user's, which the chord will paste.
        auto held = PasteboardQueue::shared().snapshot();
        const PasteboardSnapshot now = co_await held;
        if (!life.lock()) co_return Served{};
        if (holdsText(now, text)) {
          untold = true;
        } else {
          replaced = true;
        }
      }
    }
    if (!result) {
      auto known = onTools(keyTools, [&keys] { return keys.pasteOutcome(); });
      result = co_await known;
      if (!life.lock()) co_return Served{};
    }
    if (result && !*result) break;
    if (result && (windowRead || untold || replaced)) break;
    if (Clock::shared().monotonicNow() >= until) break;
    auto step = lookPause(servedStep);
    co_await std::move(step);
    if (!life.lock()) co_return Served{};
  }
  // wtype's keyboard stays a moment more, for a window that handles the
  // chord late.
  auto ended = onTools(keyTools, [&keys] {
    keys.endPaste();
    return true;
  });
  co_await ended;
  if (!life.lock()) co_return Served{};
  // The window read it: whatever the keys said after, it went in.
  if (windowRead) co_return Served{Outcome::pasted, restoreDelay};
  if (result && *result && untold) {
    // Whether the window read it cannot be known: the text stays on the
    // clipboard for as long as a window is given to read it.
    const auto left = std::max(std::chrono::milliseconds(0), until - Clock::shared().monotonicNow());
    textInjectorLog().info(QStringLiteral("insertText :: who reads the clipboard cannot be told: the paste counts "
                                          "once its keys are out, the text stays on the clipboard %1 ms more")
                               .arg(left.count()));
    co_return Served{Outcome::pasted, std::max<std::chrono::microseconds>(restoreDelay, left)};
  }
  if (replaced && (!result || *result)) {
    // The window can only paste the new copy now, and nothing is restored
    // over it; the dictation is in the history, for paste-last.
    textInjectorLog().error(QStringLiteral("insertText :: a copy took the clipboard before the window fetched the "
                                           "pasted text"));
    injectorTrack(EventType::textInjectionFailed, {{"reason", "paste_replaced"}, {"method", "pasteboard_cmdv"}});
    co_return Served{Outcome::replaced};
  }
  if (!result || *result) {
    // It cannot be known that the paste went in: the text stays where the
    // user can paste it, and nothing is restored over it.
    textInjectorLog().error(QStringLiteral("insertText :: the window did not fetch the pasted text within %1 ms; it stays "
                                           "on the clipboard")
                                .arg(servedWait.count()));
    injectorTrack(EventType::textInjectionFailed, {{"reason", "paste_not_fetched"}, {"method", "pasteboard_cmdv"}});
    co_return Served{Outcome::notServed};
  }
  if (result->error() == SyntheticKeys::Error::sourceFailed) {
    textInjectorLog().error(QStringLiteral("postKeyComboPaste :: Failed to open the synthetic key connection"));
    injectorTrack(EventType::textInjectionFailed, {{"reason", "cgevent_source_failed"}, {"method", "pasteboard_cmdv"}});
    co_return Served{Outcome::failed};
  }
  if (result->error() == SyntheticKeys::Error::modifiersHeld) {
    // No restore: the text stays on the clipboard for the user to paste.
    injectorTrack(EventType::textInjectionFailed, {{"reason", "modifier_keys_held"}, {"method", "pasteboard_cmdv"}});
    co_return Served{Outcome::modifiersHeld};
  }
  if (result->error() == SyntheticKeys::Error::keysHeld) {
    // Nothing was sent, so it cannot have gone in: the text stays too.
    injectorTrack(EventType::textInjectionFailed, {{"reason", "keys_held"}, {"method", "pasteboard_cmdv"}});
    co_return Served{Outcome::keysHeld};
  }
  // Some key of the chord was not taken: the text stays on the clipboard.
  textInjectorLog().error(QStringLiteral("postKeyComboPaste :: Failed to send the paste keys"));
  injectorTrack(EventType::textInjectionFailed, {{"reason", "cgevent_creation_failed"}, {"method", "pasteboard_cmdv"}});
  co_return Served{Outcome::keysFailed};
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
    case Outcome::keysHeld:
      textInjectorLog().error(QStringLiteral("insertText :: not inserted: a key stayed held for %1 ms, its grab would have "
                                             "taken the keys")
                                  .arg(SyntheticKeys::shared().modifierReleaseWait.count()));
      break;
    case Outcome::notServed:
    case Outcome::keysFailed:
    case Outcome::replaced:
    case Outcome::failed:
      textInjectorLog().error(QStringLiteral("insertText :: not inserted (%1 chars). Took %2 ms").arg(chars).arg(ms));
      break;
  }
}

QCoro::Task<TextInjector::Outcome> TextInjector::typeUnicode(TextInjector* self, std::weak_ptr<Life> life, QString text,
                                                             qint64 chars) {
  SyntheticKeys& keys = SyntheticKeys::shared();
  SerialQueue* keyTools = queueFor(self->toolsOffMainThread() && keys.waitsOnOtherProcesses(), &self->tools());
  auto asked = onTools(keyTools, [&keys] { return keys.canPost(); });
  if (!co_await asked) {
    textInjectorLog().error(QStringLiteral("typeUnicode :: Failed to open the synthetic key connection"));
    injectorTrack(EventType::textInjectionFailed,
          {{"reason", "cgevent_source_failed"}, {"method", "unicode_typing"}, {"char_count", chars}});
    co_return Outcome::failed;
  }
  if (!life.lock()) co_return Outcome::failed;
  const QString typing = std::move(text);
  auto typed = onTools(keyTools, [&keys, typing]() -> std::optional<SyntheticKeys::Error> {
    const QString& text = typing;
    qsizetype start = 0;
    while (start < text.size()) {
      qsizetype length = std::min(typingChunkUnits, text.size() - start);
      // A surrogate pair stays in one chunk.
      if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate()) length -= 1;
      const auto typed = keys.typeText(text.mid(start, length));
      if (!typed && (typed.error() == SyntheticKeys::Error::modifiersHeld ||
                     typed.error() == SyntheticKeys::Error::keysHeld)) {
        return typed.error();
      }
      // Any other chunk that cannot be typed is skipped; the pause follows anyway.
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
      start += length;
    }
    return std::nullopt;
  });
  std::optional<SyntheticKeys::Error> held = co_await typed;
  if (!life.lock()) co_return Outcome::failed;
  // Keys answered later (the portal's) are typed only once all were taken.
  const std::chrono::milliseconds until = Clock::shared().monotonicNow() + servedWait;
  while (!held) {
    auto known = onTools(keyTools, [&keys] { return keys.typingOutcome(); });
    const auto outcome = co_await known;
    if (!life.lock()) co_return Outcome::failed;
    if (outcome && *outcome) break;
    if (outcome && (outcome->error() == SyntheticKeys::Error::modifiersHeld ||
                    outcome->error() == SyntheticKeys::Error::keysHeld)) {
      held = outcome->error();
      break;
    }
    if (outcome || Clock::shared().monotonicNow() >= until) {
      textInjectorLog().error(QStringLiteral("typeUnicode :: the typed keys were not all taken"));
      injectorTrack(EventType::textInjectionFailed,
                    {{"reason", "cgevent_creation_failed"}, {"method", "unicode_typing"}, {"char_count", chars}});
      co_return Outcome::failed;
    }
    auto step = pause(servedStep);
    co_await std::move(step);
    if (!life.lock()) co_return Outcome::failed;
  }
  if (held) {
    const bool modifiers = *held == SyntheticKeys::Error::modifiersHeld;
    injectorTrack(EventType::textInjectionFailed, {{"reason", modifiers ? "modifier_keys_held" : "keys_held"},
                                                   {"method", "unicode_typing"},
                                                   {"char_count", chars}});
    co_return modifiers ? Outcome::modifiersHeld : Outcome::keysHeld;
  }
  co_return Outcome::typed;
}

void TextInjector::scheduleRestore(Restore restore, std::chrono::microseconds restoreDelay) {
  // The clock counts whole milliseconds: the nearest one, a half rounded up.
  const auto delay =
      std::chrono::duration_cast<std::chrono::milliseconds>(restoreDelay + std::chrono::microseconds{500});
  // The insertion already took over or dropped any earlier pending restore.
  const quint64 id = ++restores_;
  pendingRestore_ = PendingRestore{std::move(restore), nullptr, id};
  pendingRestore_->work = Clock::shared().after(delay, [this, id] { takeTurn([this, id] { runPendingRestore(id); }); });
}

void TextInjector::runPendingRestore(quint64 id) {
  // A later paste may have taken it over while this waited for its turn.
  if (!pendingRestore_ || pendingRestore_->id != id) return endTurn();
  Restore saved = std::move(pendingRestore_->restore);
  pendingRestore_.reset();
  restore(this, std::weak_ptr<Life>(life_), std::move(saved));
}

QCoro::Task<void> TextInjector::restore(TextInjector* self, std::weak_ptr<Life> life, Restore restore) {
  const TurnEnd turn{self, life, nullptr};
  const Restore saved = std::move(restore);
  if (saved.snapshot.empty()) co_return;  // it was empty: the dictated text stays
  // Whatever the user copied since our write stays.
  auto written =
      PasteboardQueue::shared().writeUnlessChanged(saved.snapshot, saved.writtenChangeCount, saved.writtenText);
  co_await written;
}
