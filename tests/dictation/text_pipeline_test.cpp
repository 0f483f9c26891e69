#include "dictation/text_pipeline.h"

#include "core/dictation_mode.h"
#include "core/character_count.h"
#include "core/session_record.h"
#include "dictation/dictation_job.h"
#include "formatting/smart_formatting_settings.h"
#include "memory/memory_expansion.h"
#include "memory/memory_storage.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "text/deterministic_smart_formatting.h"
#include "text/local_cleanup_engine.h"
#include "text/text_post_processing.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Slot = TextPipeline::Slot;

// Notes the text it was given and hands back the text with its mark.
class MarkingStage : public SyncTextPipelineStage {
 public:
  MarkingStage(QString mark, std::vector<QString>& seen) : mark_(std::move(mark)), seen_(seen) {}
  QString name() const override { return mark_; }

 protected:
  QString apply(const QString& text, TextPipelineRun&) override {
    seen_.push_back(mark_ + "<" + text + ">");
    return text + mark_;
  }

 private:
  QString mark_;
  std::vector<QString>& seen_;
};

// Like a language model: the answer comes after a wait on the event loop.
class WaitingStage : public TextPipelineStage {
 public:
  explicit WaitingStage(std::vector<QString>& seen) : seen_(seen) {}
  QString name() const override { return QStringLiteral("waiting"); }
  QCoro::Task<QString> run(QString text, std::shared_ptr<TextPipelineRun>) override {
    std::vector<QString>& seen = seen_;
    seen.push_back("lm<" + text + ">");
    co_await QCoro::sleepFor(20ms);
    co_return text + " (formatted)";
  }

 private:
  std::vector<QString>& seen_;
};

struct Outcome {
  bool done = false;
  std::optional<QString> text;
};

QCoro::Task<> collect(TextPipeline::Stages stages, QString text, std::shared_ptr<TextPipelineRun> context,
                      std::shared_ptr<Outcome> out) {
  out->text = co_await TextPipeline::run(std::move(stages), std::move(text), std::move(context));
  out->done = true;
}

class TextPipelineTest : public ::testing::Test {
 protected:
  std::shared_ptr<TextPipelineRun> makeRun(const QString& recognised) {
    auto context = std::make_shared<TextPipelineRun>();
    context->job = std::make_shared<DictationJob>();
    context->record = std::make_shared<SessionRecord>(context->job->localId, DictationMode::pushToTalk, "x",
                                                      QDateTime::currentDateTimeUtc());
    context->job->record = context->record;
    context->recognisedText = recognised;
    context->owner = &owner;
    return context;
  }

  std::shared_ptr<Outcome> runPipeline(const TextPipeline& pipeline, const std::shared_ptr<TextPipelineRun>& context) {
    auto out = std::make_shared<Outcome>();
    collect(pipeline.stages(), context->recognisedText, context, out);
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return out->done; }, 5s));
    return out;
  }

  static QString builtOnly(const QString& text) {
    return TextPostProcessing::ensureEndOfSessionSpacing(
        LocalCleanupEngine::shared()
            .clean(DeterministicSmartFormatting::format(text).text, LocalCleanupEngine::dynamicOptions())
            .cleanedText);
  }

  QObject owner;
};

}  // namespace

// Without registered stages the text takes the built road: rules, language
// model (switched off here), clean-up, the trailing space, the memories (none
// stored here), the file names (no workspace index here); the run keeps what
// the after-paste bookkeeping reads.
TEST_F(TextPipelineTest, WithoutRegisteredStagesTheBuiltStagesRunAlone) {
  const TextPipeline pipeline;
  EXPECT_NE(pipeline.stage(Slot::languageModelFormatting), nullptr);
  ASSERT_NE(pipeline.stage(Slot::memoryExpansion), nullptr);
  EXPECT_EQ(pipeline.stage(Slot::memoryExpansion)->name(), QStringLiteral("memory_expansion"));
  ASSERT_NE(pipeline.stage(Slot::fileNameCorrection), nullptr);
  EXPECT_EQ(pipeline.stage(Slot::fileNameCorrection)->name(), QStringLiteral("file_name_correction"));
  for (const QString& recognised : {QStringLiteral("hello there um this is a test"),
                                   QStringLiteral("send it to me at three comma then stop period"),
                                   QStringLiteral("")}) {
    SCOPED_TRACE(recognised.toStdString());
    auto context = makeRun(recognised);
    const auto out = runPipeline(pipeline, context);
    ASSERT_TRUE(out->text.has_value());
    EXPECT_EQ(*out->text, builtOnly(recognised));
    EXPECT_EQ(context->ruleFormattedText, DeterministicSmartFormatting::format(recognised).text);
    EXPECT_EQ(context->categoryCounts, DeterministicSmartFormatting::format(recognised).categoryCounts);
    EXPECT_EQ(context->expandedText, *out->text);
    // The formatter was switched off: the record says so.
    EXPECT_EQ(context->record->formattingEngine, "skipped");
    EXPECT_EQ(context->record->formattingReason, QStringLiteral("disabled"));
  }
}

// The warm-up at start builds the engines on a pool thread while a
// dictation may already run: it reports nothing and every dictation's text
// is what it would be without it.
TEST_F(TextPipelineTest, WarmingUpTheRuleEnginesLeavesEveryDictationAsItWas) {
  RecordedTelemetry telemetry;
  const TextPipeline pipeline;
  const QString recognised = QStringLiteral("so um I I sent it to john at example dot com comma new line thanks");
  const QString expected = builtOnly(recognised);
  QFuture<void> warming = TextPipeline::warmUpRuleEngines();
  const auto during = runPipeline(pipeline, makeRun(recognised));
  warming.waitForFinished();
  const auto after = runPipeline(pipeline, makeRun(recognised));
  EXPECT_EQ(during->text, expected);
  EXPECT_EQ(after->text, expected);
  // Only the two dictations' own events.
  EXPECT_EQ(telemetry.named("local_cleanup_completed").size(), 2U);
  TextPipeline::warmUpRuleEngines().waitForFinished();
  EXPECT_EQ(telemetry.named("local_cleanup_completed").size(), 2U);
}

// The stored memories apply to the cleaned and spaced text, read afresh for
// each dictation; the change of length is reported in characters.
TEST_F(TextPipelineTest, TheBuiltMemoryStageExpandsTheStoredCues) {
  RecordedTelemetry telemetry;
  const TextPipeline pipeline;
  const QString recognised = QStringLiteral("see you brb");
  const auto first = runPipeline(pipeline, makeRun(recognised));
  ASSERT_TRUE(first->text.has_value());
  EXPECT_EQ(*first->text, builtOnly(recognised));
  EXPECT_TRUE(telemetry.named("memory_expansion_applied").empty());

  const QString expansion = QString::fromUtf8("back soon \U0001F44D\U0001F3FD");
  ZovedMemoryStorage::saveEntries({MemoryEntry(QStringLiteral("brb"), expansion)});
  auto context = makeRun(recognised);
  const auto out = runPipeline(pipeline, context);
  ASSERT_TRUE(out->text.has_value());
  const QString spaced = builtOnly(recognised);
  ASSERT_TRUE(spaced.contains(QStringLiteral("brb"), Qt::CaseInsensitive)) << spaced.toStdString();
  EXPECT_EQ(*out->text, MemoryExpansion::apply(spaced, ZovedMemoryStorage::loadEntries()));
  EXPECT_TRUE(out->text->contains(expansion)) << out->text->toStdString();
  EXPECT_EQ(context->expandedText, *out->text);
  // The emoji with its skin tone counts once.
  const std::vector<QVariantMap> applied = telemetry.named("memory_expansion_applied");
  ASSERT_EQ(applied.size(), 1U);
  EXPECT_EQ(applied.front().value("delta_char_count").toLongLong(), characterCount(*out->text) - characterCount(spaced));
}

// Each registered stage runs at its slot: the formatter sees the rules'
// output, memory expansion the cleaned and spaced text, the file names
// memory expansion's output.
TEST_F(TextPipelineTest, RegisteredStagesRunAtTheirSlots) {
  std::vector<QString> seen;
  TextPipeline pipeline;
  // Registered out of order on purpose: the slot decides, not the call.
  pipeline.registerStage(Slot::fileNameCorrection, std::make_shared<MarkingStage>("[files]", seen));
  pipeline.registerStage(Slot::memoryExpansion, std::make_shared<MarkingStage>("[memory]", seen));
  pipeline.registerStage(Slot::languageModelFormatting, std::make_shared<WaitingStage>(seen));

  const QString recognised = QStringLiteral("um hello there");
  auto context = makeRun(recognised);
  const auto out = runPipeline(pipeline, context);
  ASSERT_TRUE(out->text.has_value());

  const QString rules = DeterministicSmartFormatting::format(recognised).text;
  const QString formatted = rules + " (formatted)";
  const QString cleaned = TextPostProcessing::ensureEndOfSessionSpacing(
      LocalCleanupEngine::shared().clean(formatted, LocalCleanupEngine::dynamicOptions()).cleanedText);
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0], "lm<" + rules + ">");
  EXPECT_EQ(seen[1], "[memory]<" + cleaned + ">");
  EXPECT_EQ(seen[2], "[files]<" + cleaned + "[memory]>");
  EXPECT_EQ(*out->text, cleaned + "[memory][files]");
  // What went to the record as the transcribed text: before file names.
  EXPECT_EQ(context->expandedText, cleaned + "[memory]");
  EXPECT_GT(context->formattingLatency, 0.0);

  // A registration replaces the slot's stage; null empties it.
  seen.clear();
  pipeline.registerStage(Slot::memoryExpansion, nullptr);
  pipeline.registerStage(Slot::languageModelFormatting, nullptr);
  const auto again = runPipeline(pipeline, makeRun(recognised));
  ASSERT_TRUE(again->text.has_value());
  EXPECT_EQ(*again->text, builtOnly(recognised) + "[files]");
  EXPECT_EQ(seen, std::vector<QString>{"[files]<" + builtOnly(recognised) + ">"});
}

// A finished continuous session's pieces were expanded in the panel: the
// memory slot lets its text by, and the slots around it still run.
TEST_F(TextPipelineTest, AFinishedContinuousSessionPassesTheMemorySlotBy) {
  std::vector<QString> seen;
  TextPipeline pipeline;
  pipeline.registerStage(Slot::languageModelFormatting, nullptr);
  pipeline.registerStage(Slot::memoryExpansion, std::make_shared<MarkingStage>("[memory]", seen));
  pipeline.registerStage(Slot::fileNameCorrection, std::make_shared<MarkingStage>("[files]", seen));
  auto context = makeRun(QStringLiteral("my address: 5 Main St"));
  context->continuousSessionFinalize = true;
  const auto out = runPipeline(pipeline, context);
  ASSERT_TRUE(out->text.has_value());
  const QString spaced = builtOnly(context->recognisedText);
  EXPECT_EQ(seen, std::vector<QString>{"[files]<" + spaced + ">"});
  EXPECT_EQ(context->expandedText, spaced);
  EXPECT_EQ(*out->text, spaced + "[files]");
}

// The owner going away while a stage waits ends the run there.
TEST_F(TextPipelineTest, ARunWhoseOwnerWentAwayStopsAfterTheWaitingStage) {
  std::vector<QString> seen;
  TextPipeline pipeline;
  pipeline.registerStage(Slot::languageModelFormatting, std::make_shared<WaitingStage>(seen));
  pipeline.registerStage(Slot::memoryExpansion, std::make_shared<MarkingStage>("[memory]", seen));
  auto context = makeRun(QStringLiteral("hello"));
  auto gone = std::make_unique<QObject>();
  context->owner = gone.get();
  auto out = std::make_shared<Outcome>();
  collect(pipeline.stages(), context->recognisedText, context, out);
  gone.reset();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return out->done; }, 5s));
  EXPECT_EQ(out->text, std::nullopt);
  EXPECT_EQ(seen.size(), 1U);  // only the formatter, which had started
}

// The language-model stage formats in the job's mode and records into the
// job's own run; a finished continuous session takes the live path.
TEST_F(TextPipelineTest, TheFormattingStageRecordsIntoTheJobAndReportsTheRun) {
  SmartFormattingSettings::setEnabled(true);
  RecordedTelemetry telemetry;  // signed out: no token for the router
  const TextPipeline pipeline;

  auto handsFree = makeRun(QStringLiteral("hello there"));
  handsFree->record->mode = DictationMode::handsFree;
  handsFree->record->sourceAppBundleId = QStringLiteral("org.gnome.TextEditor");
  const auto out = runPipeline(pipeline, handsFree);
  ASSERT_TRUE(out->text.has_value());
  EXPECT_EQ(*out->text, builtOnly(QStringLiteral("hello there")));
  EXPECT_EQ(handsFree->job->formatting->outcome,
            (FormattingRun::Outcome{"raw", "Cerebras (proxy)", QStringLiteral("no_token")}));
  EXPECT_EQ(handsFree->record->formattingEngine, "raw");
  EXPECT_EQ(handsFree->record->formattingReason, QStringLiteral("no_token"));
  const std::vector<QVariantMap> completed = telemetry.named("smart_formatting_completed");
  ASSERT_EQ(completed.size(), 1U);
  EXPECT_EQ(completed[0].value("backend_type"), "raw");
  EXPECT_EQ(completed[0].value("provider"), "Cerebras (proxy)");
  EXPECT_EQ(completed[0].value("app_bundle_id"), "org.gnome.TextEditor");
  EXPECT_EQ(completed[0].value("window_title"), "");
  EXPECT_EQ(completed[0].value("backend_description"),
            "Cloud LLM (Cerebras) – no login token, inserted raw transcript");
  EXPECT_EQ(completed[0].value("was_modified"), false);
  EXPECT_EQ(telemetry.named("smart_formatting_fallback").front().value("app"), "org.gnome.TextEditor");

  // Live formatting is off: the live path hands the session to the standard
  // path in mode live, which has no key of the user's own.
  auto continuous = makeRun(QStringLiteral("hello there"));
  continuous->continuousSessionFinalize = true;
  runPipeline(pipeline, continuous);
  EXPECT_EQ(continuous->job->formatting->backendDescription, QStringLiteral("Cloud LLM (OpenAI) – failed: no API key"));
  EXPECT_EQ(continuous->record->formattingReason, QStringLiteral("backend_error"));
  // The first job's record stayed its own.
  EXPECT_EQ(handsFree->job->formatting->outcome->reason, QStringLiteral("no_token"));
}
