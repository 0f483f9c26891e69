#pragma once

#include "text/local_cleanup_engine.h"

#include <QMap>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class ContextAdjuster;
class ContextQuerying;
class DictationJob;
class SessionRecord;

// What one dictation's text carries through the pipeline: its job, and what
// the stages measured for the after-paste bookkeeping. Main thread.
struct TextPipelineRun {
  std::shared_ptr<DictationJob> job;
  std::shared_ptr<SessionRecord> record;
  QString recognisedText;
  // The run stops after the stage during which its owner went away.
  QPointer<QObject> owner;
  // The whole text of a finished continuous session (formatted by the live
  // path, its memories already applied piece by piece in the panel,
  // delivered straight to the paste door).
  bool continuousSessionFinalize = false;

  // Written by the pipeline and the built stages.
  QString ruleFormattedText;
  QMap<QString, qint64> categoryCounts;
  double formattingLatency = 0;  // seconds spent in language-model formatting
  CleanupResult cleanup;
  qint64 cleanupMs = 0;
  QString expandedText;  // after memory expansion, before file names
};

// One step of the text pipeline. Stages run one after another on the main
// thread; each gets the previous one's text and returns its own.
class TextPipelineStage {
 public:
  virtual ~TextPipelineStage() = default;
  virtual QString name() const = 0;
  virtual QCoro::Task<QString> run(QString text, std::shared_ptr<TextPipelineRun> context) = 0;
};

// A stage that finishes without waiting for anything.
class SyncTextPipelineStage : public TextPipelineStage {
 public:
  QCoro::Task<QString> run(QString text, std::shared_ptr<TextPipelineRun> context) final;

 protected:
  virtual QString apply(const QString& text, TextPipelineRun& run) = 0;
};

// The recognised text's way to the paste: one stage per slot, run in slot
// order, an empty slot passing the text on unchanged. Later subsystems
// register their stage at their slot.
class TextPipeline {
 public:
  enum class Slot : std::size_t {
    ruleFormatting,
    languageModelFormatting,
    localCleanup,
    trailingSpace,
    memoryExpansion,
    fileNameCorrection,
  };
  static constexpr std::size_t slotCount = 6;
  using Stages = std::array<std::shared_ptr<TextPipelineStage>, slotCount>;

  // What the file-name correction asks its owner at each dictation.
  struct FileNameSources {
    // The workspace index; none leaves the text alone.
    std::function<std::shared_ptr<ContextQuerying>()> contextQuery;
    // Whether an editor extension reports a focused editor.
    std::function<bool()> anyEditorHostFocused;
  };

  // Rule formatting, language-model formatting, local clean-up, trailing
  // space, memory expansion and file-name correction at their slots.
  explicit TextPipeline(FileNameSources fileNames = {});

  // Replaces the slot's stage; null empties the slot.
  void registerStage(Slot slot, std::shared_ptr<TextPipelineStage> stage);
  std::shared_ptr<TextPipelineStage> stage(Slot slot) const { return stages_[static_cast<std::size_t>(slot)]; }
  const Stages& stages() const { return stages_; }

  // Runs `stages` over `text`; none when the run's owner went away on the
  // way. A copy of the stages, so a registration meanwhile waits for the
  // next dictation.
  static QCoro::Task<std::optional<QString>> run(Stages stages, QString text, std::shared_ptr<TextPipelineRun> context);

  // Builds the rule engines' compiled expressions and tables (formatting,
  // clean-up, the end-of-session space, the file-name tokenizer) on a pool
  // thread, so that the first dictation after a launch costs what later
  // ones do. Called once at start; the future finishes when they are built.
  static QFuture<void> warmUpRuleEngines();

 private:
  Stages stages_;
};

// The deterministic rules: numbers, spoken punctuation and the like.
class RuleFormattingStage : public SyncTextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("rule_formatting"); }

 protected:
  QString apply(const QString& text, TextPipelineRun& run) override;
};

// The language model's rewrite, recorded in the job's own formatting run:
// the live path for a finished continuous session, else the mode's.
class LanguageModelFormattingStage : public TextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("language_model_formatting"); }
  QCoro::Task<QString> run(QString text, std::shared_ptr<TextPipelineRun> context) override;
};

// Fillers, false starts and repetitions, on the device.
class LocalCleanupStage : public SyncTextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("local_cleanup"); }

 protected:
  QString apply(const QString& text, TextPipelineRun& run) override;
};

// One space after the session's text, so the next dictation follows it.
class TrailingSpaceStage : public SyncTextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("trailing_space"); }

 protected:
  QString apply(const QString& text, TextPipelineRun& run) override;
};

// The user's memories: cues replaced by their expansions, read from the
// stored list at each dictation.
class MemoryExpansionStage : public SyncTextPipelineStage {
 public:
  QString name() const override { return QStringLiteral("memory_expansion"); }

 protected:
  QString apply(const QString& text, TextPipelineRun& run) override;
};


// Spoken file and folder names rewritten into "@" references to the active
// editor workspace; only while an editor extension reports a focused editor
// or the dictation's application is a supported code editor (either is
// enough). The adjuster is made by prepare() at the owner's start, or else
// on the first dictation that passes, with the owner's workspace index, and
// kept; from then on it builds its lexicons whenever a workspace arrives.
class FileNameCorrectionStage : public SyncTextPipelineStage {
 public:
  // Milliseconds one correction may take.
  static constexpr int defaultBudgetMs = 5;

  explicit FileNameCorrectionStage(TextPipeline::FileNameSources sources, int budgetMs = defaultBudgetMs);
  ~FileNameCorrectionStage() override;
  QString name() const override { return QStringLiteral("file_name_correction"); }

  // Makes the adjuster now, so that workspaces are indexed before the first
  // dictation; nothing while there is no workspace index. Main thread.
  void prepare();
  ContextAdjuster* adjuster() const { return adjuster_.get(); }

 protected:
  QString apply(const QString& text, TextPipelineRun& run) override;

 private:
  bool editorInFront(const TextPipelineRun& run) const;

  TextPipeline::FileNameSources sources_;
  int budgetMs_;
  std::unique_ptr<ContextAdjuster> adjuster_;
};
