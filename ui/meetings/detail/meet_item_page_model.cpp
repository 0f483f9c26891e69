/*
 * Feeds one meeting page by merging what the database, the live store and the configuration say
 * about an item into state that widgets read after `changed`. A history notification leads through
 * runRefresh to setCurrent, which swaps the shown item and lets followSource decide whether the
 * transcript must be prepared again. Live transcripts are applied at once, while saved JSON is
 * decoded on a worker and comes back through applyDecoded, where a generation number weeds out
 * late results. Nothing is prepared until appeared() has run, and disappeared() cancels whatever
 * is still on its way. Coroutines and timers hold the page through a QPointer, because it can be
 * destroyed while they wait.
 */
#include "ui/meetings/detail/meet_item_page_model.h"

#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_chat_store.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/chat/meet_summary_regenerator.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_live_plan.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/clock.h"
#include "platform/pasteboard_queue.h"
#include "platform/pulse/audio_player.h"
#include "ui/meetings/detail/meet_audio_player.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <chrono>

namespace {

bool pageTranscriptFirstNow() { return MeetConfigStore::shared().current().liveUpload.transcriptFirst; }

// Monotonic time is used for durations, so a change of the system clock cannot distort the logged
// milliseconds.
qint64 pageMonotonicMs() { return Clock::shared().monotonicNow().count(); }

}  // namespace

// item_ is declared before chat_ in the class, so it is initialised first and `item_.id` is valid
// here even though the parameter has been moved from.
MeetItemPageModel::MeetItemPageModel(MeetItem item, std::function<void()> onBack, QObject* parent)
    : QObject(parent),
      item_(std::move(item)),
      onBack_(std::move(onBack)),
      chat_(std::make_shared<MeetChatStore>(item_.id)),
      openedAt_(Clock::shared().now()) {
  // The initial pane may be read off the main thread's store: the snapshot
  // is the one published for every thread.
  if (MeetConfigStore::snapshot().liveUpload.transcriptFirst && item_.status != MeetItemStatus::ready &&
      MeetLiveOwnership::isLiveOwned(item_.live)) {
    // All three conditions are needed: a ready item, or one no live upload owns, opens on the
    // summary pane even with transcript-first switched on.
    pane_ = Pane::transcript;
  }
  loadPlayer(item_.audioPath);
  // Without a saved transcript the live text, if there is some, fills the document right away,
  // since followSource does nothing before the page has appeared.
  if (!item_.transcriptJSON) {
    if (auto live = MeetLiveSummaryStore::shared().transcript(item_.id)) {
      transcriptDocument_.emplace(std::move(*live), false);
    }
  }

  NotificationCenter& center = NotificationCenter::defaultCenter();
  QPointer<MeetItemPageModel> self(this);
  historyObserver_ = ObserverToken(
      center, center.addObserver(NotificationName::meetingHistoryDidChange, NotificationCenter::Delivery::MainQueue,
                                 [self](const Notification&) {
                                   if (self) runRefresh(self);
                                 }));
  MeetLiveSummaryStore& live = MeetLiveSummaryStore::shared();
  // followSource runs first so that listeners of `changed` find the new live document already in
  // place. It may emit `changed` itself, so one store update can announce twice.
  connect(&live, &MeetLiveSummaryStore::transcriptsChanged, this, [this] {
    followSource();
    Q_EMIT changed();
  });
  connect(&live, &MeetLiveSummaryStore::entriesChanged, this, &MeetItemPageModel::changed);
  MeetSummaryRegenerator& regenerator = MeetSummaryRegenerator::shared();
  connect(&regenerator, &MeetSummaryRegenerator::inFlightChanged, this, &MeetItemPageModel::changed);
  connect(&regenerator, &MeetSummaryRegenerator::failuresChanged, this, &MeetItemPageModel::changed);
  connect(&MeetTemplateStore::shared(), &MeetTemplateStore::templatesChanged, this, &MeetItemPageModel::changed);
  connect(&MeetConfigStore::shared(), &MeetConfigStore::currentChanged, this, &MeetItemPageModel::changed);
}

// Defined here and not in the header, where MeetAudioPlayer and Timer are only forward declared:
// destroying a unique_ptr needs the complete type.
MeetItemPageModel::~MeetItemPageModel() = default;

QString MeetItemPageModel::paneTitle(Pane pane) {
  switch (pane) {
    case Pane::summary:
      return QStringLiteral("Summary");
    case Pane::transcript:
      return QStringLiteral("Transcript");
    case Pane::chat:
      return QStringLiteral("Chat");
  }
  return {};
}

// Returns a reference to a function-local static, so a test installs a gate by assigning to the
// result. An empty function means no gate.
std::function<void()>& MeetItemPageModel::decodeGateForTesting() {
  static std::function<void()> gate;
  return gate;
}

// ---- derived values ----

MeetItemPageModel::TranscriptSource MeetItemPageModel::transcriptSource() const {
  // Saved text wins over live text. A live source carries its summary try instead of the text, so
  // going from try 1 to try 2 makes the sources compare unequal and triggers a new preparation.
  if (hasSavedTranscript()) return {TranscriptSource::Kind::saved, *shownItem().transcriptJSON, 0};
  const auto& transcripts = MeetLiveSummaryStore::shared().transcripts();
  if (auto found = transcripts.find(item_.id); found != transcripts.end()) {
    return {TranscriptSource::Kind::live, {}, int(found->summaryTry)};
  }
  return {};
}

// Only the exact text that failed to decode is ruled out. If a refresh brings different JSON, the
// comparison fails and the saved transcript is tried again.
bool MeetItemPageModel::hasSavedTranscript() const {
  const MeetItem& shown = shownItem();
  return shown.transcriptJSON && (!undecodableJSON_ || *undecodableJSON_ != *shown.transcriptJSON);
}

// Asks the prepared document, not the item: while live text is still on show and the saved JSON is
// being decoded, renaming stays off.
bool MeetItemPageModel::canRenameSpeakers() const { return transcriptDocument_ && transcriptDocument_->isSaved(); }

bool MeetItemPageModel::isWritingSummary() const {
  const MeetItem& shown = shownItem();
  if (auto entry = MeetLiveSummaryStore::shared().entry(item_.id)) {
    // A live entry can outlast the item's change to ready. From then on it counts as writing only
    // if it is a retry, so a ready item with a first-try entry gives false.
    return shown.status != MeetItemStatus::ready || entry->isRetry;
  }
  switch (shown.status) {
    case MeetItemStatus::recording:
    case MeetItemStatus::mixing:
    case MeetItemStatus::processing:
      // With no live entry, an unfinished status is not enough: the item must also be owned by a
      // live upload.
      return MeetLiveOwnership::isLiveOwned(shown.live);
    default:
      return false;
  }
}

MeetItemPageModel::SummaryContent MeetItemPageModel::summaryContent() const {
  const MeetItem& shown = shownItem();
  if (auto entry = MeetLiveSummaryStore::shared().entry(item_.id)) {
    // The same test as in isWritingSummary, so the pane shows live text exactly when an entry
    // exists and counts as writing.
    if (shown.status != MeetItemStatus::ready || entry->isRetry) return SummaryContent::live;
  }
  const bool hasSummary = shown.summary && !shown.summary->isEmpty();
  // The missing mark yields to a real summary: once text has arrived, it is shown even if the
  // record still carries the mark.
  if (shown.live && shown.live->summaryMissing && !hasSummary) return SummaryContent::missing;
  return hasSummary ? SummaryContent::summary : SummaryContent::empty;
}

bool MeetItemPageModel::showsPartialBanner() const {
  const MeetItem& shown = shownItem();
  return shown.live && shown.live->phase == MeetLiveRecord::Phase::done && shown.live->complete == false &&
         shown.status == MeetItemStatus::ready;
}

QString MeetItemPageModel::writtenAsTitle() const {
  const MeetItem& shown = shownItem();
  if (!shown.promptName || shown.promptName->isEmpty()) return {};
  return QStringLiteral("Written as ") + *shown.promptName;
}

QString MeetItemPageModel::correctedSummary() const {
  const MeetItem& shown = shownItem();
  return shown.summary ? corrector_.apply(*shown.summary) : QString();
}

MeetItem MeetItemPageModel::itemForExport() const {
  // Works on a copy, so the correction reaches the export and the shown item keeps its uncorrected
  // summary.
  MeetItem copy = shownItem();
  if (copy.summary) copy.summary = corrector_.apply(*copy.summary);
  return copy;
}

bool MeetItemPageModel::showsPlaybackRow() const {
  return pane_ != Pane::chat && player_ && MeetConfig::mayPlayBackAudio();
}

bool MeetItemPageModel::showsProgressBar() const {
  // barFinishing_ keeps the bar up for a moment after writing has ended; setCurrent raises it and
  // a timer lowers it.
  return pageTranscriptFirstNow() && (isWritingSummary() || barFinishing_);
}

QDateTime MeetItemPageModel::progressStartedAt() const {
  // Falls from the most exact start to the least: the live entry's own start, then the end of the
  // call, then the moment this page was created.
  if (auto entry = MeetLiveSummaryStore::shared().entry(item_.id)) return entry->startedAt;
  const MeetItem& shown = shownItem();
  if (shown.live && shown.live->callEndedAt) return *shown.live->callEndedAt;
  return openedAt_;
}

// ---- the page's life ----

void MeetItemPageModel::goBack() {
  if (onBack_) onBack_();
}

void MeetItemPageModel::appeared() {
  // A repeated call while on screen is ignored, so the log line and the loads below happen once
  // per appearance.
  if (shown_) return;
  shown_ = true;
  MeetLiveSummaryStore::shared().setVisibleItemID(item_.id);
  const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
  // These describe the item as the list passed it.
  DiagnosticsLog::event(QStringLiteral("MEET_PAGE_SHOWN id=") + upperUuidText(item_.id) + QStringLiteral(" pane=") +
                            paneTitle(pane_).toLower() + QStringLiteral(" status=") + rawValue(item_.status) +
                            QStringLiteral(" live_owned=") + flag(MeetLiveOwnership::isLiveOwned(item_.live)) +
                            QStringLiteral(" transcript_first=") +
                            flag(MeetConfigStore::snapshot().liveUpload.transcriptFirst) +
                            QStringLiteral(" has_row_transcript=") + flag(item_.transcriptJSON.has_value()),
                        DiagnosticsLog::Level::info);
  if (pane_ == Pane::transcript) markTranscriptAsked(QStringLiteral("open"));
  runAppearance(QPointer<MeetItemPageModel>(this));
  // Forgetting the prepared source makes followSource prepare again on this appearance, even if
  // the source is the same as before. shown_ must already be true, or followSource would return at
  // once.
  preparedSource_.reset();
  followSource();
}

void MeetItemPageModel::disappeared() {
  if (!shown_) return;
  shown_ = false;
  // A late decode must not land on a page that is gone.
  ++prepareGeneration_;
  preparedSource_.reset();
  MeetLiveSummaryStore& live = MeetLiveSummaryStore::shared();
  // Another page that came on screen meanwhile keeps its claim.
  if (live.visibleItemID() == item_.id) live.setVisibleItemID(std::nullopt);
}

QCoro::Task<> MeetItemPageModel::runAppearance(QPointer<MeetItemPageModel> self) {
  if (!self) co_return;
  // Copied before the first co_await, because the page, and item_ with it, may be gone when the
  // coroutine resumes. For the same reason `self` is tested again after the wait.
  const QUuid id = self->item_.id;
  const QMap<QString, QString> names = co_await MeetingStore::shared().speakerNames(id);
  if (!self) co_return;
  self->setSpeakerNames(names);
  self->reloadCorrections();
  if (!self) co_return;
  // The store outlives a page closed while it loads.
  std::shared_ptr<MeetChatStore> chat = self->chat_;
  co_await chat->load();
}

QCoro::Task<> MeetItemPageModel::runRefresh(QPointer<MeetItemPageModel> self) {
  if (!self) co_return;
  auto fetched = co_await MeetingDatabase::shared().fetchItem(self->item_.id);
  if (!self) co_return;
  // A gone row or a failed read shows the item the page opened with.
  std::optional<MeetItem> fresh;
  if (fetched && *fetched) fresh = **fetched;
  self->setCurrent(std::move(fresh));
  self->reloadCorrections();
}

void MeetItemPageModel::setSpeakerNames(const QMap<QString, QString>& stored) {
  MeetSpeakerNames names;
  for (auto it = stored.cbegin(); it != stored.cend(); ++it) names.insert(it.key(), it.value());
  // Equal names end here without a signal, so a reload that brings nothing new causes no repaint.
  if (names == speakerNames_) return;
  speakerNames_ = std::move(names);
  Q_EMIT changed();
}

void MeetItemPageModel::setCurrent(std::optional<MeetItem> fresh) {
  // Status and audio path are copied out first: shownItem() returns a reference, possibly into
  // current_, which is about to be replaced.
  const MeetItemStatus oldStatus = shownItem().status;
  const std::optional<QString> oldAudio = shownItem().audioPath;
  // Must be compared before the move below, which leaves `fresh` without a usable value.
  const bool same = fresh == current_;
  current_ = std::move(fresh);
  const MeetItem& shown = shownItem();

  if (shown.audioPath != oldAudio) loadPlayer(shown.audioPath);

  // Reacts to the step into ready, not to the state. Going from processing to ready holds the bar
  // for 900 ms; a later refresh from ready to ready does not start it again.
  if (oldStatus != MeetItemStatus::ready && shown.status == MeetItemStatus::ready && pageTranscriptFirstNow()) {
    barFinishing_ = true;
    QPointer<MeetItemPageModel> self(this);
    barTimer_ = Clock::shared().after(std::chrono::milliseconds(900), [self] {
      if (!self) return;
      self->barFinishing_ = false;
      Q_EMIT self->changed();
    });
  }
  followSource();
  if (!same) Q_EMIT changed();
}

// ---- transcript preparation ----

void MeetItemPageModel::followSource() {
  if (!shown_) return;
  const TranscriptSource source = transcriptSource();
  // The stores notify often, and an unchanged source stops here. It is recorded before preparation
  // starts, so a second notification during a slow decode does not launch another one.
  if (preparedSource_ == source) return;
  preparedSource_ = source;
  prepareTranscript();
}

void MeetItemPageModel::logPrepared(const QString& source, qint64 startedMs) {
  const qint64 lines = transcriptDocument_ ? transcriptDocument_->lines().size() : 0;
  DiagnosticsLog::event(QStringLiteral("MEET_TRANSCRIPT_PREPARED id=") + upperUuidText(item_.id) +
                            QStringLiteral(" source=") + source + QStringLiteral(" ms=") +
                            QString::number(pageMonotonicMs() - startedMs) + QStringLiteral(" lines=") +
                            QString::number(lines),
                        DiagnosticsLog::Level::info);
}

void MeetItemPageModel::prepareTranscript() {
  // Each run supersedes the one before it.
  const quint64 generation = ++prepareGeneration_;
  const TranscriptSource source = transcriptSource();
  const qint64 startedMs = pageMonotonicMs();
  // The generation has already moved on, so an older decode is dropped here too. The document
  // itself stays, and text already on show is not blanked when its source disappears.
  if (source.kind == TranscriptSource::Kind::none) return;
  if (source.kind == TranscriptSource::Kind::live) {
    auto live = MeetLiveSummaryStore::shared().transcript(item_.id);
    if (!live) return;
    transcriptDocument_.emplace(std::move(*live), false);
    refreshCorrectedLines();
    logPrepared(QStringLiteral("live"), startedMs);
    Q_EMIT changed();
    return;
  }
  const QString json = source.json;
  auto* watcher = new QFutureWatcher<std::optional<MeetTranscriptDocument>>(this);
  // Connected before setFuture so that a decode finishing at once is not missed. The watcher is a
  // child of the page, so if the page is destroyed this callback never runs; the worker captures
  // only values and can finish without the page.
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, json, startedMs] {
    watcher->deleteLater();
    applyDecoded(generation, json, watcher->result(), startedMs);
  });
  // The gate is copied on the calling thread, so the worker never reads the shared static.
  std::function<void()> gate = decodeGateForTesting();
  watcher->setFuture(QtConcurrent::run([json, gate] {
    if (gate) gate();
    return MeetTranscriptDocument::prepareSaved(json);
  }));
}

void MeetItemPageModel::loadPlayer(const std::optional<QString>& path) {
  // Only for a user whose page shows the row; and the file is read whole
  // for its length, which takes a while for hours of audio: off this thread.
  if (player_ || playerLoading_ || !path || path->isEmpty() || !MeetConfig::mayPlayBackAudio()) return;
  if (!QFileInfo(*path).isFile()) return;
  playerLoading_ = true;
  auto* watcher = new QFutureWatcher<std::shared_ptr<AudioPlayerFile>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path = *path] {
    watcher->deleteLater();
    // Cleared before anything else, because the loadPlayer call further down would return at once
    // while the flag is set.
    playerLoading_ = false;
    std::unique_ptr<MeetAudioPlayer> player = MeetAudioPlayer::make(AudioPlayer::open(watcher->result()));
    if (player) {
      player_ = std::move(player);
      Q_EMIT changed();
    } else if (shownItem().audioPath && *shownItem().audioPath != path) {
      // The item moved on to another file meanwhile.
      loadPlayer(shownItem().audioPath);
    }
  });
  watcher->setFuture(QtConcurrent::run([path = *path] { return AudioPlayer::load(path); }));
}

void MeetItemPageModel::applyDecoded(quint64 generation, const QString& json,
                                     std::optional<MeetTranscriptDocument> document, qint64 startedMs) {
  // If a decode starts as generation 1 and the page leaves the screen, the counter becomes 2 and
  // the result is dropped here.
  if (generation != prepareGeneration_) return;
  const TranscriptSource now = transcriptSource();
  // The result is valid only for the JSON it was decoded from, so the current source must still be
  // saved and hold the same text.
  if (now.kind != TranscriptSource::Kind::saved || now.json != json) return;
  if (document) {
    transcriptDocument_ = std::move(document);
    refreshCorrectedLines();
    logPrepared(QStringLiteral("saved"), startedMs);
    Q_EMIT changed();
    return;
  }
  // Must be set before followSource: it makes hasSavedTranscript() false for this text. Otherwise
  // the source would compare equal to the prepared one and the fallback would never start.
  undecodableJSON_ = json;
  DiagnosticsLog::event(QStringLiteral("MEET_TRANSCRIPT_UNDECODABLE id=") + upperUuidText(item_.id) +
                            QStringLiteral(" bytes=") + QString::number(json.toUtf8().size()),
                        DiagnosticsLog::Level::warn);
  // The source has moved to the live transcript or to none.
  followSource();
  Q_EMIT changed();
}

void MeetItemPageModel::markTranscriptAsked(const QString& source) {
  // Stores the time together with the current decode and row counts, as a baseline against which
  // the work done since the request can be measured.
  transcriptAskedAt_ = Clock::shared().now();
  transcriptAskedSource_ = source;
  decodesAtAsk_ = MeetTranscriptDiagnostics::decodes();
  rowsAtAsk_ = MeetTranscriptDiagnostics::rowsBuilt();
}

void MeetItemPageModel::selectPane(Pane pane) {
  // Logged before pane_ is overwritten, since the entry names both the old and the new pane.
  // Choosing the current pane again logs nothing but still emits `changed`.
  if (pane != pane_) {
    DiagnosticsLog::event(QStringLiteral("MEET_PAGE_TAB id=") + upperUuidText(item_.id) + QStringLiteral(" from=") +
                              paneTitle(pane_).toLower() + QStringLiteral(" to=") + paneTitle(pane).toLower() +
                              QStringLiteral(" status=") + rawValue(shownItem().status),
                          DiagnosticsLog::Level::info);
    if (pane == Pane::transcript) markTranscriptAsked(QStringLiteral("tab"));
  }
  pane_ = pane;
  Q_EMIT changed();
}

void MeetItemPageModel::copy(CopyTarget target, const QString& text) {
  // The window does not wait for the clipboard.
  (void)PasteboardQueue::shared().writeString(text);
  copied_ = target;
  Q_EMIT changed();
  // Every copy ends its own feedback; a later copy of the other target
  // takes the feedback over and this reset then leaves it alone.
  std::erase_if(copyResets_, [](const std::unique_ptr<Timer>& timer) { return !timer->isActive(); });
  QPointer<MeetItemPageModel> self(this);
  // If the summary is copied at 0 ms and the transcript at 500 ms, the first timer fires at 1200
  // ms, finds the other target and does nothing; the second clears the feedback at 1700 ms.
  copyResets_.push_back(Clock::shared().after(std::chrono::milliseconds(1200), [self, target] {
    if (!self || self->copied_ != target) return;
    self->copied_.reset();
    Q_EMIT self->changed();
  }));
}

void MeetItemPageModel::setRenamingTitle(bool renaming) {
  if (renaming == isRenamingTitle_) return;
  isRenamingTitle_ = renaming;
  Q_EMIT changed();
}

void MeetItemPageModel::commitTitle(const QString& text) {
  // The field closes first, whatever the store then decides about the text.
  setRenamingTitle(false);
  // The store trims, refuses what it must, and announces a rename, after
  // which the page reads the item back.
  MeetingStore::shared().renameItem(shownItem(), text);
}

void MeetItemPageModel::play() {
  if (!player_ || !MeetConfig::mayPlayBackAudio()) return;
  // Checked before toggle(), which changes the playing state: the event is sent for a start, not
  // for a pause.
  if (!player_->isPlaying()) Telemetry::trackEvent(EventType::meetingAudioPlayed);
  player_->toggle();
}
