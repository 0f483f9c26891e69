#include "dictation/text_pipeline.h"

#include "context/spoken_file_name_adjuster.h"
#include "core/character_count.h"
#include "core/event_type.h"
#include "core/session_record.h"
#include "core/telemetry.h"
#include "dictation/dictation_job.h"
#include "formatting/smart_formatting_manager.h"
#include "formatting/smart_formatting_settings.h"
#include "memory/memory_expansion.h"
#include "platform/base/clock.h"
#include "platform/base/log.h"
#include "text/deterministic_smart_formatting.h"
#include "text/icu_regex.h"
#include "text/text_post_processing.h"

#include <QPromise>
#include <QThreadPool>

#include <chrono>
#include <cmath>

namespace {

const Log& textPipelineLog() {
  static const Log logger(QStringLiteral("main"));
  return logger;
}

using Slot = TextPipeline::Slot;

std::shared_ptr<TextPipelineStage> at(const TextPipeline::Stages& stages, Slot slot) {
  return stages[static_cast<std::size_t>(slot)];
}

// The slot's stage over `text`; the text itself through an empty slot.
QCoro::Task<QString> runSlot(std::shared_ptr<TextPipelineStage> stage, QString text,
                             std::shared_ptr<TextPipelineRun> run) {
  if (!stage) co_return text;
  co_return co_await stage->run(std::move(text), std::move(run));
}

bool ownerGone(const TextPipelineRun& run) { return run.owner.isNull(); }

const Log& continuousLog() {
  static const Log logger(QStringLiteral("continuousdictation"));
  return logger;
}

AppContext appContext(const SessionRecord& record) { return {record.sourceAppBundleId, record.sourceWindowTitle}; }

}  // namespace

QCoro::Task<QString> SyncTextPipelineStage::run(QString text, std::shared_ptr<TextPipelineRun> context) {
  co_return apply(text, *context);
}

TextPipeline::TextPipeline(FileNameSources fileNames) {
  registerStage(Slot::ruleFormatting, std::make_shared<RuleFormattingStage>());
  registerStage(Slot::languageModelFormatting, std::make_shared<LanguageModelFormattingStage>());
  registerStage(Slot::localCleanup, std::make_shared<LocalCleanupStage>());
  registerStage(Slot::trailingSpace, std::make_shared<TrailingSpaceStage>());
  registerStage(Slot::memoryExpansion, std::make_shared<MemoryExpansionStage>());
  registerStage(Slot::fileNameCorrection, std::make_shared<FileNameCorrectionStage>(std::move(fileNames)));
}

void TextPipeline::registerStage(Slot slot, std::shared_ptr<TextPipelineStage> stage) {
  stages_[static_cast<std::size_t>(slot)] = std::move(stage);
}

QCoro::Task<std::optional<QString>> TextPipeline::run(Stages stages, QString text,
                                                      std::shared_ptr<TextPipelineRun> context) {
  text = co_await runSlot(at(stages, Slot::ruleFormatting), std::move(text), context);
  if (ownerGone(*context)) co_return std::nullopt;
  context->ruleFormattedText = text;

  textPipelineLog().notice(QStringLiteral("📐 Smart Formatting phase started"));
  const SessionRecord& record = *context->record;
  const QString sessionId = DictationJob::uuidText(record.id);
  if (context->continuousSessionFinalize) {
    continuousLog().debug(QStringLiteral("[ZOVED_FORMAT] session=%1 before ai_enabled=%2 app=%3 input_len=%4")
                              .arg(sessionId,
                                   LiveDictationFormattingSettings::isAIEnabled() ? QStringLiteral("yes")
                                                                                  : QStringLiteral("no"),
                                   Log::field(record.sourceAppBundleId.value_or(QStringLiteral("nil"))),
                                   QString::number(text.size())));
  }
  const std::chrono::milliseconds formattingStart = Clock::shared().monotonicNow();
  text = co_await runSlot(at(stages, Slot::languageModelFormatting), std::move(text), context);
  if (ownerGone(*context)) co_return std::nullopt;
  context->formattingLatency = static_cast<double>((Clock::shared().monotonicNow() - formattingStart).count()) / 1000.0;
  const FormattingRun& formatting = *context->job->formatting;
  const QString backendDescription = formatting.backendDescription.value_or(QStringLiteral("Not run"));
  const FormattingRun::Outcome outcome = formatting.outcome.value_or(
      FormattingRun::Outcome{QStringLiteral("skipped"), QStringLiteral("none"), QStringLiteral("not_run")});
  context->record->formattingEngine = outcome.engine;
  context->record->formattingReason = outcome.reason;
  const bool formattingChanged = text != context->ruleFormattedText;
  if (context->continuousSessionFinalize) {
    continuousLog().debug(QStringLiteral("[ZOVED_FORMAT] session=%1 after backend=%2 latency=%3s changed=%4 output_len=%5")
                              .arg(sessionId, backendDescription)
                              .arg(context->formattingLatency, 0, 'f', 2)
                              .arg(formattingChanged ? QStringLiteral("yes") : QStringLiteral("no"))
                              .arg(text.size()));
  }
  textPipelineLog().notice(QStringLiteral("📐 Smart Formatting phase done (length %1, latency %2s, backend: %3)")
                   .arg(text.size())
                   .arg(context->formattingLatency, 0, 'f', 2)
                   .arg(backendDescription));
  textPipelineLog().debug(QStringLiteral("🧭 Deterministic pass modified text: %1")
                  .arg(context->ruleFormattedText != context->recognisedText ? QStringLiteral("true")
                                                                     : QStringLiteral("false")));
  if (SmartFormattingSettings::isEnabled()) {
    Telemetry::trackEvent(EventType::smartFormattingCompleted,
                          {{"backend_type", outcome.engine},
                           {"provider", outcome.provider},
                           {"latency_seconds", context->formattingLatency},
                           {"app_bundle_id", record.sourceAppBundleId.value_or(QStringLiteral("unknown"))},
                           {"window_title", record.sourceWindowTitle.value_or(QString())},
                           {"backend_description", backendDescription},
                           {"was_modified", formattingChanged}});
  }

  textPipelineLog().notice(QStringLiteral("📐 Main pipeline (cleanup, history, inject) after Smart Formatting"));
  text = co_await runSlot(at(stages, Slot::localCleanup), std::move(text), context);
  if (ownerGone(*context)) co_return std::nullopt;
  text = co_await runSlot(at(stages, Slot::trailingSpace), std::move(text), context);
  if (ownerGone(*context)) co_return std::nullopt;

  const QString spaced = text;
  // A continuous session's pieces were expanded as they reached the
  // panel, which shows what is pasted; a second pass would expand the cues
  // inside the expansions.
  if (!context->continuousSessionFinalize) {
    text = co_await runSlot(at(stages, Slot::memoryExpansion), std::move(text), context);
    if (ownerGone(*context)) co_return std::nullopt;
  }
  context->expandedText = text;
  if (context->expandedText != spaced) {
    const qint64 delta = characterCount(context->expandedText) - characterCount(spaced);
    Telemetry::trackEvent(EventType::memoryExpansionApplied, {{"delta_char_count", delta}});
    textPipelineLog().debug(QStringLiteral("🧠 Memory expansion changed output length by %1").arg(delta));
  }
  textPipelineLog().debug(QStringLiteral("🧹 CleanupEngine modified: %1 (confidence: %2, edits: %3)")
                  .arg(context->cleanup.wasModified ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(context->cleanup.confidence, 0, 'f', 2)
                  .arg(context->cleanup.edits.size()));
  textPipelineLog().debug(QStringLiteral("📝 Injecting text..."));

  text = co_await runSlot(at(stages, Slot::fileNameCorrection), std::move(text), context);
  if (ownerGone(*context)) co_return std::nullopt;
  co_return text;
}

QFuture<void> TextPipeline::warmUpRuleEngines() {
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  // The user's clean-up options are read here, on the main thread.
  const CleanupOptions options = LocalCleanupEngine::dynamicOptions();
  // Their tables are function-local statics, built once under the
  // language's guard and only read afterwards, and the engines keep no state
  // between calls: a dictation that starts meanwhile waits for a table being
  // built or builds the next one itself.
  QThreadPool::globalInstance()->start([promise, options] {
    // A dictation that touches every rule: numbers, punctuation, lists,
    // addresses, fillers, repetitions and a spoken file name.
    const QString sample = QStringLiteral(
        "so um I I wanted to say number one twenty five dollars comma new line "
        "email john at example dot com question mark then open the file user service dot ts full stop");
    const QString formatted = DeterministicSmartFormatting::format(sample).text;
    const QString cleaned = LocalCleanupEngine::shared().clean(formatted, options).cleanedText;
    const QString spaced = TextPostProcessing::ensureEndOfSessionSpacing(cleaned);
    const QStringList tokens = ContextTokenize::sentenceTokens(spaced);
    const IcuRegex span = ContextAdjuster::buildFlexibleSpanRegex(tokens.mid(0, 3));
    span.matchesAnywhere(spaced);
    for (const QString& token : tokens) ContextTokenize::isFiller(token);
    promise->finish();
  });
  return future;
}

QString RuleFormattingStage::apply(const QString& text, TextPipelineRun& run) {
  const DeterministicSmartFormatting::Result rules = DeterministicSmartFormatting::format(text);
  run.categoryCounts = rules.categoryCounts;
  return rules.text;
}

QCoro::Task<QString> LanguageModelFormattingStage::run(QString text, std::shared_ptr<TextPipelineRun> context) {
  const SessionRecord& record = *context->record;
  // The job's own run, so dictations formatted at once keep their records apart.
  const std::shared_ptr<FormattingRun> formatting = context->job->formatting;
  if (context->continuousSessionFinalize) {
    co_return co_await SmartFormattingManager::shared().formatForLiveDictation(
        std::move(text), appContext(record), DictationJob::uuidText(record.id), formatting);
  }
  const FormattingMode mode =
      record.mode == DictationMode::handsFree ? FormattingMode::handsFree : FormattingMode::pushToTalk;
  co_return co_await SmartFormattingManager::shared().formatIfEnabled(std::move(text), appContext(record), mode,
                                                                      formatting);
}

QString LocalCleanupStage::apply(const QString& text, TextPipelineRun& run) {
  const CleanupOptions options = LocalCleanupEngine::dynamicOptions();
  run.cleanup = LocalCleanupEngine::shared().clean(text, options);
  const QVariant elapsed = run.cleanup.metrics.value(QStringLiteral("elapsed_ms"));
  run.cleanupMs = elapsed.canConvert<double>() && elapsed.typeId() != QMetaType::QString
                      ? static_cast<qint64>(std::llround(elapsed.toDouble()))
                      : 0;
  Telemetry::trackEvent(EventType::localCleanupCompleted, {{"enabled", options.enabled},
                                                           {"was_modified", run.cleanup.wasModified},
                                                           {"confidence", run.cleanup.confidence},
                                                           {"edit_count", qint64(run.cleanup.edits.size())}});
  return run.cleanup.cleanedText;
}

QString TrailingSpaceStage::apply(const QString& text, TextPipelineRun&) {
  return TextPostProcessing::ensureEndOfSessionSpacing(text);
}

QString MemoryExpansionStage::apply(const QString& text, TextPipelineRun&) { return MemoryExpansion::apply(text); }

FileNameCorrectionStage::FileNameCorrectionStage(TextPipeline::FileNameSources sources, int budgetMs)
    : sources_(std::move(sources)), budgetMs_(budgetMs) {}

FileNameCorrectionStage::~FileNameCorrectionStage() = default;

bool FileNameCorrectionStage::editorInFront(const TextPipelineRun& run) const {
  if (sources_.anyEditorHostFocused && sources_.anyEditorHostFocused()) return true;
  return run.record && run.record->sourceAppBundleId &&
         TextPostProcessing::isSupportedEditor(*run.record->sourceAppBundleId);
}

void FileNameCorrectionStage::prepare() {
  if (adjuster_) return;
  std::shared_ptr<ContextQuerying> query = sources_.contextQuery ? sources_.contextQuery() : nullptr;
  if (query) adjuster_ = std::make_unique<ContextAdjuster>(std::move(query), budgetMs_);
}

QString FileNameCorrectionStage::apply(const QString& text, TextPipelineRun& run) {
  if (!editorInFront(run)) return text;
  prepare();
  return adjuster_ ? adjuster_->adjustIfLikelyFileReference(text) : text;
}
