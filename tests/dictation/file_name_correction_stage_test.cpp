/*
 * Checks that a spoken file name becomes an @ mention only when the dictation goes to an editor.
 * Each test builds a stage from two callbacks, one handing over the file index and one telling
 * whether an editor host has focus. prepare() fetches the index and creates the adjuster;
 * correct() then runs the stage on a text to its end. The index is a fixed two-file workspace, so
 * the expected texts depend on nothing on disk.
 */
#include "core/dictation_mode.h"
#include "core/session_record.h"
#include "context/context_querying.h"
#include "context/spoken_file_name_adjuster.h"
#include "dictation/dictation_job.h"
#include "dictation/text_pipeline.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

class OneWorkspace : public ContextQuerying {
 public:
  std::optional<QString> storeActiveRootId() const override { return QStringLiteral("root"); }
  // Two paths are enough: the first gives a file name to match, the second a folder, components.
  QStringList snapshotFilenames(const QString&, int) const override {
    return {QStringLiteral("src/UserService.ts"), QStringLiteral("src/components/Card.tsx")};
  }
  std::optional<quint64> workspaceGeneration(const QString&) const override { return 1; }
};

// Runs one stage the way the pipeline does, for a dictation into `app`.
QString correct(TextPipelineStage& stage, const QString& text, std::optional<QString> app) {
  auto run = std::make_shared<TextPipelineRun>();
  run->job = std::make_shared<DictationJob>();
  run->record =
      std::make_shared<SessionRecord>(run->job->localId, DictationMode::pushToTalk, "x", QDateTime::currentDateTimeUtc());
  // Stays unset when app is nullopt, which is the case of no known application.
  run->record->sourceAppBundleId = std::move(app);
  return QCoro::waitFor(stage.run(text, run));
}

// Generous: a loaded test machine must not cut the first call's rebuild short.
constexpr int testBudgetMs = 2000;

// The trailing space is part of the check: it has to survive the correction.
const QString spoken = QStringLiteral("open the file user service dot ts ");
const QString corrected = QStringLiteral("open the file @UserService.ts ");

}  // namespace

// Either a focused editor host or a code editor as the dictation's
// application is enough; otherwise the text passes unchanged.
TEST(FileNameCorrectionStage, CorrectsOnlyForAnEditor) {
  const struct {
    const char* what;
    bool hostFocused;
    std::optional<QString> app;
    bool changes;
  } cases[] = {
      {"VS Code in front", false, QStringLiteral("com.microsoft.VSCode"), true},
      {"VSCodium in front", false, QStringLiteral("com.vscodium"), true},
      {"Cursor in front", false, QStringLiteral("com.todesktop.230313mzl4w4u92"), true},
      {"host focused, browser in front", true, QStringLiteral("org.mozilla.firefox"), true},
      {"host focused, no application known", true, std::nullopt, true},
      {"browser in front", false, QStringLiteral("org.mozilla.firefox"), false},
      {"no application known", false, std::nullopt, false},
      {"identifiers compare exactly", false, QStringLiteral("com.microsoft.vscode"), false},
  };
  for (const auto& c : cases) {
    // Declared before the stage, whose callback holds a reference to it.
    bool focused = c.hostFocused;
    FileNameCorrectionStage stage({[] { return std::make_shared<OneWorkspace>(); }, [&focused] { return focused; }},
                                  testBudgetMs);
    stage.prepare();
    ASSERT_TRUE(stage.adjuster());
    // Lets the work begun by prepare() finish, so that an unchanged text below means the stage
    // declined and not that the index was late.
    stage.adjuster()->waitUntilIdle();
    EXPECT_EQ(correct(stage, spoken, c.app), c.changes ? corrected : spoken) << c.what;
  }
}

TEST(FileNameCorrectionStage, AsksForTheIndexOnceAndToleratesNone) {
  int asked = 0;
  std::shared_ptr<ContextQuerying> index;
  FileNameCorrectionStage stage({[&] {
                                   ++asked;
                                   return index;
                                 },
                                 [] { return true; }},
                                testBudgetMs);
  // No index yet: unchanged, and asked again next time.
  EXPECT_EQ(correct(stage, spoken, std::nullopt), spoken);
  // Asks a second time, and again gets a null index, so there is still no adjuster.
  stage.prepare();
  EXPECT_FALSE(stage.adjuster());
  index = std::make_shared<OneWorkspace>();
  stage.prepare();
  ASSERT_TRUE(stage.adjuster());
  stage.adjuster()->waitUntilIdle();
  EXPECT_EQ(correct(stage, spoken, std::nullopt), corrected);
  // The singular "component" finds the folder components, taken from the path of Card.tsx.
  EXPECT_EQ(correct(stage, QStringLiteral("open folder component"), std::nullopt),
            QStringLiteral("open folder @components"));
  // One ask by the first run and one by each prepare(). The two corrections after that reuse the
  // adjuster and ask for nothing.
  EXPECT_EQ(asked, 3);

  // A stage without sources changes nothing.
  FileNameCorrectionStage bare({});
  EXPECT_EQ(correct(bare, spoken, QStringLiteral("com.microsoft.VSCode")), spoken);
}
