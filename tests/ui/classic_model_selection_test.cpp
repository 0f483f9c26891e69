#include "dictation/dictation_app.h"
#include "platform/base/notification_center.h"
#include "core/notification_names.h"
#include "recognition/whisper_bridge.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/classic_model_fixture.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/classic/model_selection_screen.h"
#include "ui/setup/setup_cards.h"
#include "ui/setup/setup_style.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using TestEnvironment::waitUntil;

namespace {

ProcessorModelMapping classicMappingOf(const QString& fast, const QString& advanced) {
  ProcessorModelMapping m;
  m.processorKey = "m3Pro";
  m.fastSizeKey = fast;
  m.advancedSizeKey = advanced;
  return m;
}

// The model id from the answers: the prefix by language, the size by the
// mapping and the speed answer, "small-q8" without a mapping.
TEST(ClassicModelSelection, ModelIdFromTheAnswers) {
  struct Case {
    std::optional<ProcessorModelMapping> mapping;
    bool multilingual, fast;
    const char* expected;
  };
  const auto two = classicMappingOf("small", "large-v3-turbo");
  const auto one = classicMappingOf("base", "base");
  const Case cases[] = {
      {two, false, false, "en-large-v3-turbo"},
      {two, false, true, "en-small"},
      {two, true, false, "multi-large-v3-turbo"},
      {two, true, true, "multi-small"},
      {one, false, false, "en-base"},
      {one, true, false, "multi-base"},
      {std::nullopt, false, false, "en-small-q8"},
      {std::nullopt, true, true, "multi-small-q8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ModelSelectionScreen::selectedModelId(c.mapping, c.multilingual, c.fast), c.expected);
  }
}

// Records the three download notifications in order.
struct ClassicDownloadNotes {
  ClassicDownloadNotes() {
    auto& center = NotificationCenter::defaultCenter();
    for (const QString& name : {NotificationName::modelDownloadProgress, NotificationName::modelDownloadCompleted,
                                NotificationName::modelDownloadFailed}) {
      tokens.emplace_back(center, center.addObserver(name, NotificationCenter::Delivery::PostingThread,
                                                     [this](const Notification& n) { notes.push_back(n); }));
    }
  }
  std::vector<Notification> named(const QString& name) const {
    std::vector<Notification> out;
    for (const Notification& n : notes) {
      if (n.name == name) out.push_back(n);
    }
    return out;
  }
  std::vector<Notification> notes;
  std::vector<ObserverToken> tokens;
};

// An on-device recognizer that only counts its reloads.
class ClassicCountingBridge : public WhisperBridge {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<bool> reinitialize() override {
    ++reloads;
    co_return true;
  }
  bool isModelLoaded() const override { return true; }
  void shutdown() override {}
  int reloads = 0;
};

class ClassicModelSelectionTest : public ::testing::Test {
 protected:
  void make() {
    screen = std::make_unique<ModelSelectionScreen>();
    screen->setOnComplete([this] { ++completions; });
    screen->resize(800, 700);
  }
  QString info() const { return screen->downloadInfoLabel()->text(); }
  bool infoIsGreen() const {
    const auto color = SetupStyle::textColor(screen->downloadInfoLabel());
    return color && *color == SetupStyle::system(SystemColor::Green);
  }

  TestService service;
  std::unique_ptr<ClassicModelWorld> world = std::make_unique<ClassicModelWorld>(service);
  RecordedTelemetry telemetry;
  ClassicDownloadNotes notes;
  std::unique_ptr<ModelSelectionScreen> screen;
  int completions = 0;
};

// The names the download notifications carry.
TEST_F(ClassicModelSelectionTest, ModelDisplayNames) {
  for (const auto& [id, name] : {std::pair{"en-tiny", "English Tiny"}, {"multi-base", "Multilingual Base"},
                                 {"en-huge", "en-huge"}}) {
    EXPECT_EQ(ModelManager::displayName(id), name);
  }
}

// English only and the advanced model before any click; each radio pair
// stays exclusive and the download line follows it at once.
TEST_F(ClassicModelSelectionTest, AnswersAndDownloadLine) {
  ClassicModelWorld::install("ggml-tiny.bin");
  make();
  EXPECT_TRUE(screen->showPerformanceSection());
  EXPECT_TRUE(screen->englishRadio()->isChecked());
  EXPECT_FALSE(screen->multilingualRadio()->isChecked());
  EXPECT_TRUE(screen->advancedRadio()->isChecked());
  EXPECT_FALSE(screen->isMultilingual());
  EXPECT_FALSE(screen->isFastMode());
  EXPECT_EQ(screen->selectedModelId(), "en-base");
  EXPECT_EQ(info(), QString::fromUtf8("📥 Requires 142MB download"));
  EXPECT_FALSE(infoIsGreen());

  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  QTest::mouseClick(screen->fastRadio(), Qt::LeftButton);
  EXPECT_TRUE(screen->isFastMode());
  EXPECT_FALSE(screen->advancedRadio()->isChecked());
  EXPECT_EQ(info(), QString::fromUtf8("📥 Requires 75MB download"));
  QTest::mouseClick(screen->multilingualRadio(), Qt::LeftButton);
  EXPECT_TRUE(screen->isMultilingual());
  EXPECT_FALSE(screen->englishRadio()->isChecked());
  EXPECT_EQ(screen->selectedModelId(), "multi-tiny");
  EXPECT_EQ(info(), QString::fromUtf8("✓ This model is ready to use"));
  EXPECT_TRUE(infoIsGreen());
  QTest::mouseClick(screen->englishRadio(), Qt::LeftButton);
  EXPECT_FALSE(screen->isMultilingual());
  EXPECT_EQ(info(), QString::fromUtf8("📥 Requires 75MB download"));
}

// One size for this processor: no second question, the line 16 under the
// multilingual radio, and the fast size whatever the speed answer.
TEST_F(ClassicModelSelectionTest, SingleOptionHidesTheSecondQuestion) {
  world = std::make_unique<ClassicModelWorld>(service, true);
  make();
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  EXPECT_FALSE(screen->showPerformanceSection());
  for (QWidget* w : {static_cast<QWidget*>(screen->performanceSectionLabel()),
                     static_cast<QWidget*>(screen->fastRadio()), static_cast<QWidget*>(screen->advancedRadio())}) {
    EXPECT_FALSE(w->isVisible());
  }
  const QRect multi = screen->multilingualRadio()->geometry();
  EXPECT_EQ(screen->downloadInfoLabel()->geometry().top(), multi.bottom() + 1 + 16);
  EXPECT_EQ(screen->selectedModelId(), "en-tiny");
  screen->willAppear();
  EXPECT_EQ(telemetry.named("onboarding_model_selection_view_loaded"),
            (std::vector<QVariantMap>{{{"processor_key", ModelManager::detectHardwareProcessorKey()},
                                       {"show_performance_section", false}}}));
}

// The layout: header 40 from the top, the 400-wide card 30 under it, the
// questions at their distances, Continue 40 from the right and 30 from the
// bottom.
TEST_F(ClassicModelSelectionTest, Layout) {
  make();
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  auto inContent = [&](QWidget* w) { return QRect(w->mapTo(screen.get(), QPoint(0, 0)), w->size()); };
  const QRect header = inContent(screen->brandingHeader());
  const QRect card = inContent(screen->cardView());
  EXPECT_EQ(header.top(), 40);
  EXPECT_EQ(header.height(), 70);
  EXPECT_EQ(card.top(), header.bottom() + 1 + 30);
  EXPECT_EQ(card.width(), 400);
  EXPECT_NEAR(card.center().x(), screen->width() / 2, 1);
  EXPECT_EQ(screen->languageSectionLabel()->geometry().top(), screen->headerLabel()->geometry().bottom() + 1 + 32);
  EXPECT_EQ(screen->englishRadio()->geometry().left(), 16);
  EXPECT_EQ(screen->advancedRadio()->geometry().top(), screen->fastRadio()->geometry().bottom() + 1 + 8);
  EXPECT_EQ(screen->downloadInfoLabel()->geometry().top(), screen->advancedRadio()->geometry().bottom() + 1 + 16);
  const QRect button = inContent(screen->continueButton());
  EXPECT_EQ(button.width(), 120);
  EXPECT_EQ(button.right() + 1, screen->width() - 40);
  EXPECT_EQ(button.bottom() + 1, screen->height() - 30);
}

// With the model here, Continue stores the choice, starts nothing and
// completes; Return is Continue's key.
TEST_F(ClassicModelSelectionTest, ContinueWithThePresentModel) {
  ClassicModelWorld::install("ggml-base.en.bin");
  make();
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  screen->activateWindow();
  screen->englishRadio()->setFocus();
  QTest::keyClick(screen->englishRadio(), Qt::Key_Return);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(ModelManager::readSelectedModelId(), "en-base");
  EXPECT_EQ(telemetry.named("model_selection_completed"),
            (std::vector<QVariantMap>{{{"model_id", "en-base"},
                                       {"model_size", "base"},
                                       {"processor_key", ModelManager::detectHardwareProcessorKey()},
                                       {"is_multilingual", false},
                                       {"is_fast_mode", false},
                                       {"requires_download", false}}}));
  EXPECT_TRUE(telemetry.named("model_download_started").empty());
  EXPECT_TRUE(notes.notes.empty());
  TestEnvironment::processEvents();
  EXPECT_EQ(service.requestCount("/models/checksums.json"), 0U);
}

// A missing model: Continue posts progress 0 before the download starts,
// completes without waiting, and the download then arrives, forwarded to
// the screen and announced.
TEST_F(ClassicModelSelectionTest, ContinueStartsTheDownloadAndCompletesAtOnce) {
  world->serve("ggml-tiny.bin");
  make();
  QStringList forwarded;
  screen->onDownloadStarted = [&](const QString& id) {
    forwarded << "started " + id;
    EXPECT_EQ(notes.notes.size(), 1U) << "progress 0 is posted first";
  };
  screen->onDownloadProgress = [&](double, const QString&) {
    if (!forwarded.contains("progress")) forwarded << "progress";
  };
  screen->onDownloadCompleted = [&](const QString& id) { forwarded << "completed " + id; };
  screen->setOnComplete([&] {
    ++completions;
    EXPECT_FALSE(QFileInfo::exists(ClassicModelWorld::path("ggml-tiny.bin")));
  });
  QTest::mouseClick(screen->multilingualRadio(), Qt::LeftButton);
  QTest::mouseClick(screen->fastRadio(), Qt::LeftButton);
  QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(ModelManager::readSelectedModelId(), "multi-tiny");
  ASSERT_FALSE(telemetry.named("model_selection_completed").empty());
  EXPECT_EQ(telemetry.named("model_selection_completed")[0]["requires_download"], true);
  EXPECT_EQ(telemetry.named("model_download_started"), (std::vector<QVariantMap>{{{"model_id", "multi-tiny"}}}));
  ASSERT_FALSE(notes.notes.empty());
  EXPECT_EQ(notes.notes[0].name, NotificationName::modelDownloadProgress);
  EXPECT_EQ(notes.notes[0].userInfo, (QVariantMap{{"progress", 0.0}, {"modelName", "Multilingual Tiny"}}));
  EXPECT_EQ(notes.notes[0].object, nullptr);

  ASSERT_TRUE(waitUntil([&] { return !notes.named(NotificationName::modelDownloadCompleted).empty(); }));
  EXPECT_EQ(notes.named(NotificationName::modelDownloadCompleted)[0].userInfo,
            (QVariantMap{{"modelName", "Multilingual Tiny"}}));
  EXPECT_TRUE(QFileInfo::exists(ClassicModelWorld::path("ggml-tiny.bin")));
  EXPECT_EQ(forwarded, (QStringList{"started multi-tiny", "progress", "completed multi-tiny"}));
  EXPECT_EQ(notes.named(NotificationName::modelDownloadProgress).back().userInfo["progress"], 1.0);
  EXPECT_TRUE(notes.named(NotificationName::modelDownloadFailed).empty());
  screen->willAppear();
  EXPECT_EQ(info(), QString::fromUtf8("✓ This model is ready to use"));
}

// The owner lets go of the screen on Continue; the download still lands,
// is announced and has the dictation controller reload its model.
TEST_F(ClassicModelSelectionTest, DownloadOutlivesTheScreen) {
  world->serve("ggml-base.en.bin");
  auto bridge = std::make_shared<ClassicCountingBridge>();
  DictationApp app(DictationApp::Dependencies{bridge, {}, {}});
  ASSERT_EQ(DictationApp::shared(), &app);
  make();
  int forwarded = 0;
  screen->onDownloadCompleted = [&](const QString&) { ++forwarded; };
  screen->setOnComplete([&] { screen.reset(); });
  screen->continueButton()->click();
  EXPECT_EQ(screen, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !notes.named(NotificationName::modelDownloadCompleted).empty(); }));
  EXPECT_EQ(notes.named(NotificationName::modelDownloadCompleted)[0].userInfo,
            (QVariantMap{{"modelName", "English Base"}}));
  EXPECT_EQ(forwarded, 0);
  EXPECT_TRUE(waitUntil([&] { return bridge->reloads == 1; }));
}

// A failed download: reported with the event and the action while the
// screen exists; once it is gone, only the notification remains.
TEST_F(ClassicModelSelectionTest, FailedDownload) {
  for (const bool screenKept : {true, false}) {
    SCOPED_TRACE(screenKept);
    telemetry.events.clear();
    notes.notes.clear();
    world->serve("ggml-base.en.bin", /*goodChecksum=*/false);
    make();
    int failures = 0;
    screen->onDownloadFailed = [&](const S3FileDownloader::Error& error, const QString& id) {
      ++failures;
      EXPECT_EQ(id, "en-base");
      EXPECT_EQ(error.kind, S3FileDownloader::Error::Kind::checksumMismatch);
    };
    if (!screenKept) screen->setOnComplete([&] { screen.reset(); });
    screen->continueButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !notes.named(NotificationName::modelDownloadFailed).empty(); }));
    const QVariantMap userInfo = notes.named(NotificationName::modelDownloadFailed)[0].userInfo;
    ASSERT_EQ(userInfo.keys(), QStringList{"error"});
    EXPECT_FALSE(userInfo["error"].toString().isEmpty());
    const auto events = telemetry.named("model_download_failed");
    EXPECT_EQ(failures, screenKept ? 1 : 0);
    if (screenKept) {
      ASSERT_EQ(events.size(), 1U);
      EXPECT_EQ(events[0], (QVariantMap{{"model_id", "en-base"}, {"error", userInfo["error"]}}));
    } else {
      EXPECT_TRUE(events.empty());
    }
    EXPECT_TRUE(notes.named(NotificationName::modelDownloadCompleted).empty());
    screen.reset();
  }
}

}  // namespace
