#include "tests/support/manual_clock.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/classic_model_fixture.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/classic/model_selection_screen.h"
#include "ui/classic/setup_screen.h"
#include "ui/setup/download_progress_view.h"
#include "ui/setup/setup_cards.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;
using TestEnvironment::waitUntil;

namespace {

bool classicSetupIsCompleted(const DownloadProgressView& view) {
  return std::holds_alternative<DownloadProgressView::Completed>(view.state());
}
bool classicSetupIsFailed(const DownloadProgressView& view) {
  return std::holds_alternative<DownloadProgressView::Failed>(view.state());
}

// The owner reads both screens' id, name and flags through the contract.
TEST(ClassicSetupScreens, ContractValues) {
  TestService service;
  ClassicModelWorld world(service);
  SetupScreen setup;
  ModelSelectionScreen selection;
  struct Case {
    OnboardingScreen* screen;
    const char* id;
    const char* name;
  };
  for (const Case& c : {Case{&setup, "setup", "Setup"}, Case{&selection, "model_selection", "Model Selection"}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.screen->screenId(), c.id);
    EXPECT_EQ(c.screen->displayName(), c.name);
    EXPECT_FALSE(c.screen->canGoBack());
    EXPECT_EQ(c.screen->view(), dynamic_cast<QWidget*>(c.screen));
  }
  EXPECT_TRUE(selection.canProceed());
}

class ClassicSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecognitionSettings::setSelectedModel("en-base");
    screen = std::make_unique<SetupScreen>();
    screen->setOnComplete([this] { ++completions; });
    screen->onRetryDownload = [this] { ++retries; };
  }
  DownloadProgressView& progress() const { return *screen->progressView(); }
  // Moves the clock and lets the queued completion run.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    TestEnvironment::processEvents();
  }

  TestService service;
  ClassicModelWorld world{service};
  RecordedTelemetry telemetry;
  ManualClock& clock = installManualClock();
  std::unique_ptr<SetupScreen> screen;
  int completions = 0;
  int retries = 0;
};

// The selected model already here: showing the screen completes it, once,
// half a second later; a later full progress report changes nothing.
TEST_F(ClassicSetupTest, PresentModelCompletesOnceAfterHalfASecond) {
  ClassicModelWorld::install("ggml-base.en.bin");
  screen->willAppear();
  EXPECT_EQ(telemetry.names(), (QStringList{"onboarding_setup_view_loaded", "setup_download_completed"}));
  EXPECT_TRUE(classicSetupIsCompleted(progress()));
  EXPECT_EQ(progress().titleLabel()->text(), "All set!");
  EXPECT_TRUE(screen->didComplete());
  advance(499ms);
  EXPECT_EQ(completions, 0);
  advance(1ms);
  EXPECT_EQ(completions, 1);

  screen->updateProgress(1.0);
  screen->willAppear();
  advance(1s);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(telemetry.named("setup_download_completed").size(), 1U);
}

// A missing model: the ring follows the owner's reports and completes on
// the first report of 1 or more, only once.
TEST_F(ClassicSetupTest, ProgressReportsCompleteOnce) {
  screen->willAppear();
  EXPECT_FALSE(screen->canProceed());
  EXPECT_FALSE(classicSetupIsCompleted(progress()));
  EXPECT_EQ(progress().titleLabel()->text(), "Setting up Zoved for you...");
  screen->updateProgress(0.42);
  EXPECT_EQ(progress().statusLabel()->text(), "42%");
  EXPECT_FALSE(screen->didComplete());
  screen->updateProgress(1.0);
  screen->updateProgress(1.5);
  EXPECT_TRUE(classicSetupIsCompleted(progress()));
  EXPECT_EQ(telemetry.named("setup_download_completed").size(), 1U);
  advance(500ms);
  advance(2s);
  EXPECT_EQ(completions, 1);
}

// A screen let go of within the delay never completes.
TEST_F(ClassicSetupTest, DeletedScreenNeverCompletes) {
  screen->updateProgress(1.0);
  advance(200ms);
  screen.reset();
  advance(1s);
  EXPECT_EQ(completions, 0);
}

// The owner may let go of the screen in onComplete.
TEST_F(ClassicSetupTest, OwnerMayDeleteTheScreenOnCompletion) {
  screen->setOnComplete([this] {
    ++completions;
    screen.reset();
  });
  screen->updateProgress(1.0);
  advance(500ms);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(screen, nullptr);
}

// Try Again does nothing before a failure; after one it reports the last
// failed model, starts over at 0 % and hands the retry to the owner.
TEST_F(ClassicSetupTest, FailureAndRetry) {
  screen->willAppear();
  progress().onRetry();  // the button is hidden until a failure
  EXPECT_EQ(retries, 0);
  EXPECT_TRUE(telemetry.named("setup_retry_clicked").empty());

  screen->updateProgress(0.3);
  screen->handleDownloadFailed("The connection was lost.", "en-base");
  screen->handleDownloadFailed("Not enough space.", "multi-base");
  EXPECT_EQ(screen->failedModelId(), "multi-base");
  ASSERT_TRUE(classicSetupIsFailed(progress()));
  EXPECT_EQ(progress().titleLabel()->text(), "Setup interrupted");
  EXPECT_EQ(progress().subtitleLabel()->text(), "Not enough space.");
  EXPECT_FALSE(progress().retryButton()->isHidden());
  EXPECT_EQ(progress().retryButton()->text(), "Try Again");
  EXPECT_FALSE(progress().fallbackButton()->isHidden());
  EXPECT_EQ(progress().fallbackButton()->text(), "Use Default Settings");
  EXPECT_TRUE(progress().contactSupportButton()->isHidden()) << "turned off for this screen";
  const auto failures = telemetry.named("setup_download_failed");
  ASSERT_EQ(failures.size(), 2U);
  EXPECT_EQ(failures[1], (QVariantMap{{"model_id", "multi-base"}, {"error", "Not enough space."}}));

  QTest::mouseClick(progress().retryButton(), Qt::LeftButton);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(telemetry.named("setup_retry_clicked"), (std::vector<QVariantMap>{{{"model_id", "multi-base"}}}));
  EXPECT_FALSE(classicSetupIsFailed(progress()));
  EXPECT_EQ(progress().statusLabel()->text(), "0%");
  EXPECT_EQ(screen->failedModelId(), "multi-base") << "kept for a later retry";
  EXPECT_EQ(completions, 0);
}

// "Use Default Settings" runs the fallback, then completes at once, without
// the delayed path.
TEST_F(ClassicSetupTest, FallbackCompletesAtOnce) {
  QStringList order;
  screen->onFallbackSelected = [&] { order << "fallback"; };
  screen->setOnComplete([&] { order << "complete"; });
  screen->handleDownloadFailed("Oops", "en-base");
  QTest::mouseClick(progress().fallbackButton(), Qt::LeftButton);
  EXPECT_EQ(order, (QStringList{"fallback", "complete"}));
  EXPECT_FALSE(screen->didComplete());
  EXPECT_EQ(telemetry.named("setup_fallback_clicked").size(), 1U);
  advance(1s);
  EXPECT_EQ(order.size(), 2);
}

// canProceed asks about the selected model's file, not the screen's state.
TEST_F(ClassicSetupTest, CanProceedFollowsTheModelFile) {
  screen->updateProgress(1.0);
  EXPECT_FALSE(screen->canProceed()) << "completed, yet the file is not here";
  ClassicModelWorld::install("ggml-base.en.bin");
  EXPECT_TRUE(screen->canProceed());
  RecognitionSettings::setSelectedModel("multi-base");
  EXPECT_FALSE(screen->canProceed());
  QFile::remove(ClassicModelWorld::path("ggml-base.en.bin"));
  RecognitionSettings::setSelectedModel("en-base");
  EXPECT_FALSE(screen->canProceed());
}

// The header over the 280-high progress view, 40 in from each side.
TEST_F(ClassicSetupTest, Layout) {
  screen->resize(800, 600);
  screen->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
  const QRect header = screen->brandingHeader()->geometry();
  const QRect ring = progress().geometry();
  EXPECT_EQ(header.top(), 50);
  EXPECT_EQ(header.height(), 70);
  EXPECT_NEAR(header.center().x(), screen->width() / 2, 1);
  EXPECT_EQ(ring.top(), header.bottom() + 1 + 40);
  EXPECT_EQ(ring.left(), 40);
  EXPECT_EQ(ring.width(), 800 - 80);
  EXPECT_EQ(ring.height(), 280);
  EXPECT_EQ(progress().configuration().circleSize, 120);
}

}  // namespace
