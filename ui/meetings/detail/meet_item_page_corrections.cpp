/*
 * Handles the word corrections of the page model: checks and starts them, reloads them from the
 * store and marks the transcript lines they touch. commitCorrection and revert start a coroutine
 * that writes to the store and then reloads; the reload replaces the list and the corrector,
 * recomputes the marked lines and emits changed. The page can close during any wait, so the
 * coroutines hold it by a guarded pointer and test it after each one.
 */
#include "audio/sound_manager.h"
#include "core/character_count.h"
#include "core/diagnostics_log.h"
#include "core/line_break.h"
#include "meetings/chat/meet_chat_store.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/clock.h"
#include "ui/meetings/detail/meet_item_page_model.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

bool correctionsHasLetterOrDigit(const QString& text) {
  // Goes by code points, since a letter outside the basic plane takes two QChars and neither half
  // counts as a letter.
  for (const char32_t scalar : text.toUcs4()) {
    if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) return true;
  }
  return false;
}

bool correctionsHasLineBreak(const QString& text) { return std::any_of(text.begin(), text.end(), isLineBreak); }

}  // namespace

QStringList MeetItemPageModel::lineTexts() const {
  QStringList texts;
  if (!transcriptDocument_) return texts;
  texts.reserve(transcriptDocument_->lines().size());
  for (const MeetUtterance& line : transcriptDocument_->lines()) texts.append(line.text);
  return texts;
}

bool MeetItemPageModel::canCorrect() const {
  if (!transcriptDocument_ || !transcriptDocument_->isSaved()) return false;
  if (shownItem().status != MeetItemStatus::ready) return false;
  // With the original on show, the corrected words are not on screen to be worked on.
  if (showsOriginal_) return false;
  return MeetConfigStore::shared().current().corrections.enabled;
}

// Applied to the heard words as well as to the typed replacement. With maxWords at 2, "new  york"
// counts as two words and passes, a blank text has none and fails, and "--" is one word but fails
// for want of a letter or digit.
bool MeetItemPageModel::fitsLimits(const QString& text) const {
  const auto& limits = MeetConfigStore::shared().current().corrections;
  // Compiled once. The Unicode option makes \s match spaces such as the no-break space too.
  static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  const qsizetype words = text.split(space, Qt::SkipEmptyParts).size();
  if (words < 1 || words > limits.maxWords) return false;
  if (characterCount(text) > limits.maxChars) return false;
  return correctionsHasLetterOrDigit(text);
}

qsizetype MeetItemPageModel::places(const QString& heard) const {
  if (!transcriptDocument_) return 0;
  // Counts in the document's own lines, not the corrected ones, so a heard text is still found
  // after its correction applies. Each call goes through the whole transcript.
  return MeetCorrector::occurrences(heard, lineTexts());
}

std::optional<MeetItemPageModel::CorrectionHover> MeetItemPageModel::hover(const QString& key) const {
  const std::optional<MeetWordCorrection> correction = corrector_.correction(key);
  if (!correction) return std::nullopt;
  return CorrectionHover{correction->heard, places(correction->heard)};
}

bool MeetItemPageModel::beginCorrection(qint64 lineID, const QString& word, const std::optional<QString>& key) {
  if (!canCorrect()) return false;
  QString heard = word;
  if (key) {
    // A word with a key is already corrected, so the screen shows its replacement. Going back to
    // the heard text changes that correction instead of adding one on top: for "teh" shown as
    // "the", a click on "the" works on "teh". An unknown key leaves the word as given.
    if (const std::optional<MeetWordCorrection> correction = corrector_.correction(*key)) heard = correction->heard;
  }
  if (!fitsLimits(heard)) return false;
  const qsizetype count = places(heard);
  if (count == 0) return false;
  const PendingCorrection pending{lineID, heard, count};
  // Starting the same correction again still returns true, but without another changed signal.
  if (pendingCorrection_ != pending) {
    pendingCorrection_ = pending;
    Q_EMIT changed();
  }
  return true;
}

// A blank or multi-line entry is ignored silently, and one over the limits plays the error sound.
// The pending correction stays in each case, also after a good entry, until endCorrection clears
// it.
void MeetItemPageModel::commitCorrection(const QString& typed) {
  if (!pendingCorrection_) return;
  const QString result = typed.trimmed();
  if (result.isEmpty() || correctionsHasLineBreak(result)) return;
  if (!fitsLimits(result)) {
    SoundManager::shared().playError();
    return;
  }
  // Copied, as endCorrection may clear the pending correction while the store is still writing.
  const PendingCorrection pending = *pendingCorrection_;
  runCorrectWord(QPointer(this), item_.id, pending.heard, result, static_cast<int>(pending.places));
}

void MeetItemPageModel::endCorrection(qint64 lineID) {
  if (!pendingCorrection_ || pendingCorrection_->lineID != lineID) return;
  pendingCorrection_.reset();
  Q_EMIT changed();
}

void MeetItemPageModel::revert(std::optional<QString> key) { runRevert(QPointer(this), item_.id, std::move(key)); }

QString MeetItemPageModel::correctionCount() const {
  if (corrections_.size() == 1) return QStringLiteral("1 correction");
  return QStringLiteral("%1 corrections").arg(corrections_.size());
}

std::optional<QString> MeetItemPageModel::speakerHint() const {
  if (!canRenameSpeakers() || !transcriptDocument_ || !transcriptDocument_->hasSpeakers()) return std::nullopt;
  if (MeetingStore::shared().hasNamedASpeaker()) return std::nullopt;
  if (!transcriptDocument_->hasUnnamedNumberedSpeaker(speakerNames_)) return std::nullopt;
  return QStringLiteral("Click a speaker's name to rename them.");
}

QString MeetItemPageModel::transcriptCopyText() const {
  if (!transcriptDocument_) return {};
  // Copies what the page shows, the original or the corrected text. The corrector runs over the
  // whole transcript because correctedLines_ holds only the lines with marks.
  if (showsOriginal_) return transcriptDocument_->transcript().plainText(speakerNames_);
  return corrector_.apply(transcriptDocument_->transcript()).plainText(speakerNames_);
}

void MeetItemPageModel::logTranscriptShown(qsizetype lines) {
  if (!transcriptAskedAt_) return;
  const QDateTime askedAt = *transcriptAskedAt_;
  // Cleared at once, so each request is logged a single time however often the rows are shown
  // afterwards.
  transcriptAskedAt_.reset();
  const QString source = transcriptAskedSource_;
  // The counts are taken as locals because a new request may overwrite the members before the
  // queued call runs. The log gives the difference: 12 decodes at the request and 15 at the end
  // read as 3.
  const qint64 decodesAtAsk = decodesAtAsk_;
  const qint64 rowsAtAsk = rowsAtAsk_;
  const QString id = item_.id.toString(QUuid::WithoutBraces).toUpper();
  // After the update that shows the rows, so their builds are counted.
  QMetaObject::invokeMethod(
      this,
      [=] {
        // The clock can be set back in between, so a negative time becomes 0.
        const qint64 ms = std::max<qint64>(askedAt.msecsTo(Clock::shared().now()), 0);
        DiagnosticsLog::event(QStringLiteral("MEET_TRANSCRIPT_SHOWN id=%1 source=%2 ms=%3 lines=%4 decodes=%5 "
                                             "rows_built=%6")
                                  .arg(id, source)
                                  .arg(ms)
                                  .arg(lines)
                                  .arg(MeetTranscriptDiagnostics::decodes() - decodesAtAsk)
                                  .arg(MeetTranscriptDiagnostics::rowsBuilt() - rowsAtAsk),
                              DiagnosticsLog::Level::info);
      },
      Qt::QueuedConnection);
}

void MeetItemPageModel::setTranscriptDocumentForTesting(std::optional<MeetTranscriptDocument> document) {
  transcriptDocument_ = std::move(document);
  transcriptAskedAt_ = Clock::shared().now();
  decodesAtAsk_ = MeetTranscriptDiagnostics::decodes();
  rowsAtAsk_ = MeetTranscriptDiagnostics::rowsBuilt();
  refreshCorrectedLines();
  Q_EMIT changed();
}

void MeetItemPageModel::reloadCorrections() { runCorrectionsReload(QPointer(this)); }

QCoro::Task<> MeetItemPageModel::runCorrectionsReload(QPointer<MeetItemPageModel> self) {
  if (!self) co_return;
  // With reloads 4 and 5 under way, an answer to 4 finds the counter at 5 and is dropped without a
  // signal, whichever comes back first.
  const quint64 generation = ++self->correctionsReloadGeneration_;
  QList<MeetWordCorrection> fresh = co_await MeetingStore::shared().wordCorrections(self->item_.id);
  if (!self) co_return;
  // A later reload read the store after this one: its answer is the newer.
  if (generation != self->correctionsReloadGeneration_) co_return;
  if (fresh == self->corrections_) {
    // Sent even when nothing changed, so a listener waiting for the reload learns that it is over.
    Q_EMIT self->correctionsReloaded();
    co_return;
  }
  self->corrections_ = std::move(fresh);
  // Has to be replaced before refreshCorrectedLines, which marks the lines with it.
  self->corrector_ = MeetCorrector(self->corrections_);
  if (self->corrections_.isEmpty()) {
    // With no corrections left there is nothing to compare or list. The fields are set directly,
    // as the setters would emit changed before the lines are up to date.
    self->showsOriginal_ = false;
    self->showsCorrectionsList_ = false;
  }
  self->refreshCorrectedLines();
  self->chat_->invalidateTranscript();
  ++self->chatInvalidations_;
  // refreshCorrectedLines emits only when marks differ; this signal also covers a correction that
  // occurs in no line.
  Q_EMIT self->changed();
  Q_EMIT self->correctionsReloaded();
}

QCoro::Task<> MeetItemPageModel::runCorrectWord(QPointer<MeetItemPageModel> self, QUuid itemID, QString heard,
                                                QString to, int places) {
  // The arguments are held by value, so they last through the wait. If the page closes meanwhile,
  // only the reload is skipped.
  co_await MeetingStore::shared().correctWord(itemID, heard, to, places);
  if (!self) co_return;
  co_await runCorrectionsReload(self);
}

QCoro::Task<> MeetItemPageModel::runRevert(QPointer<MeetItemPageModel> self, QUuid itemID,
                                           std::optional<QString> key) {
  co_await MeetingStore::shared().revertCorrections(itemID, key);
  if (!self) co_return;
  co_await runCorrectionsReload(self);
}

void MeetItemPageModel::refreshCorrectedLines() {
  if (!transcriptDocument_) return;
  // Only lines with marks are stored. An empty corrector leaves the map empty, which clears the
  // marks of corrections since reverted.
  QHash<qint64, MarkedLine> lines;
  if (!corrector_.isEmpty()) {
    for (const MeetUtterance& line : transcriptDocument_->lines()) {
      MeetCorrector::Marked marked = corrector_.marked(line.text);
      if (!marked.marks.isEmpty()) lines.insert(line.id, MarkedLine{std::move(marked.text), std::move(marked.marks)});
    }
  }
  if (lines == correctedLines_) return;
  correctedLines_ = std::move(lines);
  Q_EMIT changed();
}

void MeetItemPageModel::setShowsOriginal(bool shows) {
  if (showsOriginal_ == shows) return;
  showsOriginal_ = shows;
  Q_EMIT changed();
}

void MeetItemPageModel::setShowsCorrectionsList(bool shows) {
  if (showsCorrectionsList_ == shows) return;
  showsCorrectionsList_ = shows;
  Q_EMIT changed();
}
