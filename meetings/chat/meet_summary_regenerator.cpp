/*
 * Rewrites the stored summary of a meeting item with a language model, in a style picked by the
 * user or, after a rename, in the style the item already has. Requests go through regenerate,
 * which lets one rewrite per item run at a time. The run coroutine wraps rewriteBody, which reads
 * the item, packs its transcript, asks the model and writes the answer back. The in-flight set,
 * the failure map and the set of renames made meanwhile tie these steps together. A coroutine
 * checks its QPointer after each wait before it touches the object again.
 */
#include "meetings/chat/meet_summary_regenerator.h"

#include "core/character_count.h"
#include "core/diagnostics_log.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "core/uuid_text.h"
#include "meetings/chat/meet_transcript_packer.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/service/meet_summary_rewrite.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"

#include <qcoro/qcorofuture.h>

namespace {

using RegenLevel = DiagnosticsLog::Level;

const Log& regenLog() {
  static const Log log(QStringLiteral("meet.regenerate"));
  return log;
}

}  // namespace

// These strings go into the diagnostics line and the telemetry event, and fromRawValue reads the
// same pair, so a new trigger needs its text in both places.
QString rawValue(MeetSummaryRegenerator::Trigger trigger) {
  switch (trigger) {
    case MeetSummaryRegenerator::Trigger::templatePick: return QStringLiteral("template");
    case MeetSummaryRegenerator::Trigger::rename: return QStringLiteral("rename");
  }
  return {};
}

// The match is exact and case-sensitive: "rename" gives a trigger, "Rename" gives nullopt.
template <>
std::optional<MeetSummaryRegenerator::Trigger> fromRawValue<MeetSummaryRegenerator::Trigger>(const QString& raw) {
  if (raw == QLatin1String("template")) return MeetSummaryRegenerator::Trigger::templatePick;
  if (raw == QLatin1String("rename")) return MeetSummaryRegenerator::Trigger::rename;
  return std::nullopt;
}

MeetSummaryRegenerator::MeetSummaryRegenerator() = default;
MeetSummaryRegenerator::~MeetSummaryRegenerator() = default;

MeetSummaryRegenerator& MeetSummaryRegenerator::shared() { return SharedInstances::get<MeetSummaryRegenerator>(); }

std::optional<QString> MeetSummaryRegenerator::lastFailure(const QUuid& itemID) const {
  const auto found = failures_.constFind(itemID);
  if (found == failures_.cend()) return std::nullopt;
  return *found;
}

// Offline and signed-out errors keep a reason of their own; every other model error shares the
// last one. The result serves both as the stored failure and as the telemetry outcome.
QString MeetSummaryRegenerator::reason(MeetLLMError error) {
  if (error == MeetLLMError::offline) return QStringLiteral("network");
  if (error == MeetLLMError::notSignedIn) return QStringLiteral("meet_auth");
  return QStringLiteral("meet_llm_failed");
}

// Fallback for an item whose transcript does not decode: the whole trimmed text becomes one
// utterance with no speaker and zero times. Text of spaces alone gives nullopt, which rewriteBody
// reports as an empty result.
std::optional<MeetTranscript> MeetSummaryRegenerator::transcriptFromPlainText(const MeetItem& item) {
  if (!item.transcript) return std::nullopt;
  const QString text = item.transcript->trimmed();
  if (text.isEmpty()) return std::nullopt;
  return MeetTranscript{{MeetUtterance{.id = 0, .speaker = std::nullopt, .text = text, .start = 0, .end = 0}}};
}

void MeetSummaryRegenerator::setFailure(const QUuid& itemID, std::optional<QString> reason) {
  if (reason) {
    // value() gives an empty string for an absent id too, so contains() is needed to tell an empty
    // reason from none. Setting the same reason twice emits nothing.
    if (failures_.value(itemID) == *reason && failures_.contains(itemID)) return;
    failures_.insert(itemID, *reason);
  } else if (!failures_.remove(itemID)) {
    return;
  }
  Q_EMIT failuresChanged();
}

void MeetSummaryRegenerator::regenerate(const QUuid& itemID, const QString& templateID, Trigger trigger) {
  // A template pick for an item already being rewritten is dropped; a rename leaves a mark
  // instead.
  if (inFlight_.contains(itemID)) {
    // The running rewrite's end starts one more in the style then stored.
    if (trigger == Trigger::rename) renamedWhileRewriting_.insert(itemID);
    return;
  }
  const std::optional<MeetPromptTemplate> style = MeetTemplateStore::shared().templateWithID(templateID);
  if (!style) return;
  // Marked before the coroutine starts, so a second call for the item turns back above. An unknown
  // template has already returned by now and leaves the earlier failure in place.
  inFlight_.insert(itemID);
  Q_EMIT inFlightChanged();
  setFailure(itemID, std::nullopt);
  // Taken now: a configuration change during the rewrite does not touch it.
  Rewrite rewrite{itemID, *style, trigger, MeetLLMOptions::rewrite(), MeetConfigStore::shared().current().chat,
                  &MeetComposition::languageModel()};
  run(this, std::move(rewrite));
}

void MeetSummaryRegenerator::rewriteAfterRename(const QUuid& itemID) {
  if (inFlight_.contains(itemID)) {
    // A set, so three renames during one rewrite lead to a single further rewrite, not three.
    renamedWhileRewriting_.insert(itemID);
    return;
  }
  runAfterRename(this, itemID);
}

QCoro::Task<> MeetSummaryRegenerator::runAfterRename(QPointer<MeetSummaryRegenerator> self, QUuid itemID) {
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  auto item = co_await fetching;
  if (!self || !item || !*item) co_return;
  const MeetItem& stored = **item;
  // Without a summary or a style still on offer there is nothing to rewrite.
  if (!stored.summary || stored.summary->isEmpty() || !stored.promptID) co_return;
  if (!MeetTemplateStore::shared().templateWithID(*stored.promptID)) co_return;
  // Another rewrite may have begun during the fetch; regenerate then only marks the rename, and
  // that rewrite's end picks it up.
  self->regenerate(itemID, *stored.promptID, Trigger::rename);
}

QCoro::Task<> MeetSummaryRegenerator::run(QPointer<MeetSummaryRegenerator> self, Rewrite rewrite) {
  // Copied out first, because the rewrite is moved into the body on the next line.
  const QUuid itemID = rewrite.itemID;
  auto body = rewriteBody(self, std::move(rewrite));
  co_await body;
  if (!self) co_return;
  // Done here rather than in the body, so each early return there still frees the item. It must
  // come before the rename check: with the id still in flight, rewriteAfterRename would only set
  // the mark again and start nothing.
  self->inFlight_.remove(itemID);
  Q_EMIT self->inFlightChanged();
  if (self->renamedWhileRewriting_.remove(itemID)) self->rewriteAfterRename(itemID);
}

QCoro::Task<> MeetSummaryRegenerator::rewriteBody(QPointer<MeetSummaryRegenerator> self, Rewrite rewrite) {
  const QUuid itemID = rewrite.itemID;
  const QString id = upperUuidText(itemID);
  auto fetching = MeetingDatabase::shared().fetchItem(itemID);
  auto read = co_await fetching;
  if (!self || !read || !*read) co_return;
  const MeetItem& item = **read;

  std::optional<MeetTranscript> transcript = item.decodedTranscript();
  if (!transcript) transcript = transcriptFromPlainText(item);
  if (!transcript) {
    self->setFailure(itemID, QStringLiteral("meet_result_empty"));
    co_return;
  }

  auto naming = MeetingStore::shared().speakerNames(itemID);
  const QMap<QString, QString> names = co_await naming;
  if (!self) co_return;
  MeetSpeakerNames labels;
  for (auto it = names.cbegin(); it != names.cend(); ++it) labels.insert(it.key(), it.value());
  // The length limit comes from the configuration captured when the rewrite was requested.
  const MeetTranscriptPacker::Packed packed =
      MeetTranscriptPacker::pack(*transcript, labels, rewrite.chat.maxTranscriptChars, false);

  // Started after packing, so the reported time covers the model's answer, the second read and the
  // write.
  const auto started = Clock::shared().monotonicNow();
  const QString analyticsID = MeetTemplateStore::analyticsID(rewrite.style.id, MeetTemplateStore::shared().templates());
  const QString trigger = rawValue(rewrite.trigger);
  DiagnosticsLog::event(QStringLiteral("MEET_REGEN_START id=%1 trigger=%2 template=%3 chars=%4 truncated=%5")
                            .arg(id, trigger, analyticsID)
                            .arg(characterCount(packed.text))
                            .arg(packed.truncated ? 1 : 0),
                        RegenLevel::info);

  const QList<MeetChatTurn> turns{
      MeetChatTurn::user(MeetSummaryRewrite::userMessage(rewrite.style.prompt, packed.text))};
  auto asking = rewrite.model->complete(rewrite.chat.regenerateSystemPrompt, turns, rewrite.options);
  const MeetLLMResult answer = co_await asking;
  if (!self) co_return;
  if (!answer) {
    const QString why = reason(answer.error());
    self->setFailure(itemID, why);
    regenLog().error(QStringLiteral("meet regenerate failed: ") + why);
    DiagnosticsLog::event(QStringLiteral("MEET_REGEN_FAIL id=%1 reason=%2").arg(id, why), RegenLevel::error);
    Telemetry::trackEvent(EventType::meetingSummaryRegenerated, {{QStringLiteral("template"), analyticsID},
                                                                 {QStringLiteral("outcome"), why},
                                                                 {QStringLiteral("trigger"), trigger}});
    co_return;
  }

  // Read again so the write keeps every other field as it is now.
  auto refetching = MeetingDatabase::shared().fetchItem(itemID);
  auto reread = co_await refetching;
  if (!self || !reread || !*reread) co_return;
  // A copy of the fresh row, in which the summary and the three prompt fields change together, so
  // the item names the style that produced its text.
  MeetItem current = **reread;
  current.summary = *answer;
  current.promptID = rewrite.style.id;
  current.promptName = rewrite.style.name;
  current.promptText = rewrite.style.prompt;
  // Only while the row keeps the status it had when read: the upload queue
  // or a retry may have moved it on meanwhile, and this write must not put
  // the old status back.
  auto writing = MeetingDatabase::shared().update(current, QSet<MeetItemStatus>{current.status});
  auto written = co_await writing;
  if (!self || !written || !*written) co_return;

  // Reached only once the row is written, so listeners that read it again find the new summary.
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  // A picked style becomes the default for this kind of meeting; a rewrite after a rename leaves
  // the default alone.
  if (rewrite.trigger == Trigger::templatePick) MeetTemplateStore::shared().setDefault(rewrite.style.id, current.kind);

  const qint64 ms = (Clock::shared().monotonicNow() - started).count();
  DiagnosticsLog::event(QStringLiteral("MEET_REGEN_DONE id=%1 ms=%2 out_chars=%3")
                            .arg(id)
                            .arg(ms)
                            .arg(characterCount(*answer)),
                        RegenLevel::info);
  Telemetry::trackEvent(EventType::meetingSummaryRegenerated, {{QStringLiteral("template"), analyticsID},
                                                               {QStringLiteral("outcome"), QStringLiteral("ok")},
                                                               {QStringLiteral("trigger"), trigger},
                                                               {QStringLiteral("ms"), ms},
                                                               {QStringLiteral("truncated"), packed.truncated}});
}
