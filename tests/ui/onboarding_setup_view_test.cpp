/*
 * Tests the setup screen that shows a model download as running, completed or failed. A test
 * changes a SetupViewState and reads the labels and buttons of the progress view, which follow
 * within the setter call, so the event loop need not run in between. The state is not owned by the
 * screen: it can outlive several screens or end before one. Button clicks travel back through the
 * state's callbacks, while Contact Support sends a request to the service.
 */
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "tests/ui/download_progress_states.h"
#include "ui/onboarding/onboarding_progress_bar.h"
#include "ui/onboarding/onboarding_setup_view.h"
#include "ui/setup/download_progress_view.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using TestEnvironment::waitUntil;

namespace {

using Applied = OnboardingSetupView::AppliedState;

// A setup screen over a state whose retry and fallback are counted; a new
// build replaces the screen, the state stays.
struct Screen {
  // Declared before the view, so the screen is destroyed first and its state is still there.
  SetupViewState state;
  std::unique_ptr<OnboardingSetupView> view;
  int retries = 0;
  int fallbacks = 0;

  Screen() {
    // The callbacks capture this, so a Screen has to stay where it was constructed; a moved one
    // would count in the old object.
    state.onRetry = [this] { ++retries; };
    state.onFallback = [this] { ++fallbacks; };
  }
  // The new screen is constructed before the old one is destroyed, so for a moment both are
  // attached to the state. References to the earlier screen or its progress view are invalid
  // afterwards.
  OnboardingSetupView& build() {
    view = std::make_unique<OnboardingSetupView>(std::make_shared<OnboardingViewModel>(), &state);
    return *view;
  }
  // Needs a build() before it. It looks up the current screen at each call, so it is right after a
  // rebuild too.
  DownloadProgressView& progress() const { return *view->progressView(); }
  // The message alone already turns the screen to its failed look. The reason comes last and still
  // decides whether Contact Support is offered.
  void fail(const QString& message, const QString& modelId, std::optional<QString> reason) {
    state.setFailedMessage(message);
    state.setFailedModelId(modelId);
    state.setFailedReason(std::move(reason));
  }
};

TEST(OnboardingSetupView, RunningLookFollowsProgressAndScreenFrame) {
  Screen s;
  OnboardingSetupView& view = s.build();
  DownloadProgressView& progress = s.progress();
  EXPECT_EQ(progress.titleLabel()->text(), "Setting up Zoved for you...");
  EXPECT_EQ(progress.subtitleLabel()->text(), "This may take a moment");
  EXPECT_EQ(progress.statusLabel()->text(), "0%");
  // The fraction is shown as a whole percentage, 0.42 as 42%.
  s.state.setProgress(0.42);
  EXPECT_EQ(progress.statusLabel()->text(), "42%");
  EXPECT_FALSE(isFailed(progress) || isCompleted(progress));
  EXPECT_TRUE(progress.buttonRow()->isHidden());

  view.resize(960, 640);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  EXPECT_EQ(progress.size(), QSize(400, 280)) << "as wide as allowed, not as its texts";
  EXPECT_EQ(progress.geometry().center().x(), view.rect().center().x());
  EXPECT_EQ(progress.configuration().circleSize, 120);
  ASSERT_NE(view.progressBar(), nullptr);
  EXPECT_EQ(view.progressBar()->currentStep(), 4);
  EXPECT_EQ(view.progressBar()->totalSteps(), 10);
  // The logo mark sits above the progress view.
  ASSERT_NE(view.logoMark(), nullptr);
  EXPECT_LT(view.logoMark()->geometry().bottom(), progress.geometry().top());
}

// Which buttons a failure offers, by reason: Contact Support for all but
// a network failure; a failure wins over completion.
TEST(OnboardingSetupView, FailureLookByReason) {
  struct Case {
    const char* name;
    std::optional<QString> reason;
    bool completedToo;
    bool contactSupport;
  };
  const Case cases[] = {
      {"network", QStringLiteral("network"), false, false},
      {"disk space", QStringLiteral("disk_space"), false, true},
      {"checksum", QStringLiteral("checksum_mismatch"), false, true},
      {"no reason", std::nullopt, false, true},
      {"network, completed too", QStringLiteral("network"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.build();
    s.state.setProgress(0.3);
    // Completion is set before the failure, so the screen has to leave its completed look again
    // for the failed one.
    if (c.completedToo) s.state.setCompleted(true);
    s.fail("The connection was lost.", "en-base-q8", c.reason);
    DownloadProgressView& progress = s.progress();
    ASSERT_TRUE(isFailed(progress));
    EXPECT_EQ(s.view->appliedState(), Applied::failed);
    EXPECT_EQ(progress.titleLabel()->text(), "Setup interrupted");
    EXPECT_EQ(progress.subtitleLabel()->text(), "The connection was lost.");
    EXPECT_FALSE(progress.buttonRow()->isHidden());
    EXPECT_FALSE(progress.retryButton()->isHidden());
    EXPECT_EQ(progress.retryButton()->text(), "Try Again");
    EXPECT_FALSE(progress.fallbackButton()->isHidden());
    EXPECT_EQ(progress.fallbackButton()->text(), "Use Default Settings");
    // Compares "is shown" with the row's expectation; the other two buttons are offered for each
    // reason here.
    EXPECT_EQ(!progress.contactSupportButton()->isHidden(), c.contactSupport);

    // The counting callbacks leave the state as it is, so the screen stays failed and both buttons
    // can be clicked in turn.
    QTest::mouseClick(progress.retryButton(), Qt::LeftButton);
    QTest::mouseClick(progress.fallbackButton(), Qt::LeftButton);
    EXPECT_EQ(s.retries, 1);
    EXPECT_EQ(s.fallbacks, 1);
  }
}

// Completion and failure looks are applied once per entry; leaving them
// for a new download resets the view before its progress shows.
TEST(OnboardingSetupView, LooksAreAppliedOncePerEntryAndRetryResets) {
  Screen s;
  s.build();
  DownloadProgressView& progress = s.progress();

  s.fail("First failure", "en-base-q8", QStringLiteral("disk_space"));
  // The first message has already been applied at this point. Had the screen put off its update,
  // this text would be the one shown.
  s.state.setFailedMessage(QStringLiteral("Second failure"));
  EXPECT_EQ(progress.subtitleLabel()->text(), "First failure") << "a second message while failed does not replace it";

  // Try Again as the coordinator runs it.
  s.state.setFailedMessage(std::nullopt);
  // With the message gone, no failure holds the screen any more; the remaining setters bring the
  // model, the progress and the completion back to the start of a download.
  s.state.setFailedModelId(std::nullopt);
  s.state.setProgress(0);
  s.state.setCompleted(false);
  // The failed look had replaced the title and opened the button row, so both must be put back
  // along with the percentage.
  EXPECT_EQ(s.view->appliedState(), Applied::inProgress);
  EXPECT_FALSE(isFailed(progress));
  EXPECT_EQ(progress.titleLabel()->text(), "Setting up Zoved for you...");
  EXPECT_EQ(progress.statusLabel()->text(), "0%");
  EXPECT_TRUE(progress.buttonRow()->isHidden());
  s.state.setProgress(0.5);
  EXPECT_EQ(progress.statusLabel()->text(), "50%");

  // Progress reaching 1 already completes the look; the completion that
  // follows changes nothing visible, and a second one is not applied.
  s.state.setProgress(1.0);
  EXPECT_TRUE(isCompleted(progress));
  s.state.setCompleted(true);
  EXPECT_EQ(progress.titleLabel()->text(), "All set!");
  EXPECT_EQ(progress.subtitleLabel()->text(), "Zoved is ready to use");
  EXPECT_EQ(progress.statusLabel()->text(), "Ready!");
  // Writes a marker into the subtitle. Applying the completed look a second time would overwrite
  // it with "Zoved is ready to use", so its survival proves that this did not happen.
  progress.setContactSupportStatus(QStringLiteral("marker"), ColorSpec(), true);
  s.state.setProgress(0.99);  // a late progress report while completed
  EXPECT_EQ(progress.subtitleLabel()->text(), "marker") << "the completed look was not applied again";
}

// A screen built for a state that has already moved on shows it at once.
TEST(OnboardingSetupView, NewScreenShowsTheCurrentState) {
  Screen s;
  // Set before a screen exists, so no change will be announced to it; the constructor has to read
  // the state itself.
  s.state.setProgress(0.42);
  s.build();
  EXPECT_EQ(s.progress().statusLabel()->text(), "42%");

  s.state.setCompleted(true);
  s.build();
  EXPECT_TRUE(isCompleted(s.progress()));
  EXPECT_EQ(s.progress().titleLabel()->text(), "All set!");

  // The completed flag is still set from the step above, so the new screen has to choose the
  // failure over it.
  s.fail("Download failed. Please try again.", "en-base-q8", QStringLiteral("network"));
  s.build();
  ASSERT_TRUE(isFailed(s.progress()));
  EXPECT_EQ(s.progress().subtitleLabel()->text(), "Download failed. Please try again.");
  EXPECT_TRUE(s.progress().contactSupportButton()->isHidden());
}

// The state may go before the screen: the buttons then do nothing.
TEST(OnboardingSetupView, OutlivesItsState) {
  auto state = std::make_unique<SetupViewState>();
  int retries = 0;
  state->onRetry = [&] { ++retries; };
  // The screen gets a plain pointer and no share in the ownership, so it has to notice by itself
  // when the state ends.
  OnboardingSetupView view(std::make_shared<OnboardingViewModel>(), state.get());
  // Failing first puts the screen into the look that offers the buttons clicked below.
  state->setFailedMessage(QStringLiteral("Broken"));
  state.reset();
  QTest::mouseClick(view.progressView()->retryButton(), Qt::LeftButton);
  QTest::mouseClick(view.progressView()->fallbackButton(), Qt::LeftButton);
  QTest::mouseClick(view.progressView()->contactSupportButton(), Qt::LeftButton);
  // The counter lives outside the state, so it can still be read. A click that followed the old
  // pointer would touch freed memory.
  EXPECT_EQ(retries, 0);
}

class OnboardingSetupSupportTest : public ::testing::Test {
 protected:
  // Runs before the test body, so the screen's request goes to this service. As a fixture member,
  // the service also outlives the screen built in the body.
  void SetUp() override { TestEnvironment::useTestService(service); }
  TestService service;
};

// Contact Support sends the failed model and reason and shows the outcome;
// without a failed model it does nothing.
TEST_F(OnboardingSetupSupportTest, ContactSupportReportsTheFailedModel) {
  Screen s;
  s.build();
  // Just the message is set: the missing reason still offers Contact Support, but there is no
  // model to report, so the click changes neither the subtitle nor the request count.
  s.state.setFailedMessage(QStringLiteral("No space left."));
  DownloadProgressView& progress = s.progress();
  QTest::mouseClick(progress.contactSupportButton(), Qt::LeftButton);
  EXPECT_EQ(progress.subtitleLabel()->text(), "No space left.");
  EXPECT_EQ(service.requestCount("/zoved/support"), 0u);

  s.state.setFailedModelId(QStringLiteral("en-base-q8"));
  QTest::mouseClick(progress.contactSupportButton(), Qt::LeftButton);
  // The click itself sets this text, before an answer can arrive; the outcome then replaces it.
  EXPECT_EQ(progress.subtitleLabel()->text(), QString::fromUtf8("Sending support request\u2026"));
  ASSERT_TRUE(waitUntil([&] { return progress.subtitleLabel()->text().startsWith("Support request sent"); }));
  const auto requests = service.requests("/zoved/support");
  // One request for two clicks: the one without a model has not been queued for later either.
  ASSERT_EQ(requests.size(), 1u);
  // The message is plain text inside the JSON body, one detail to a line. A reason that was not
  // set is sent as "unknown".
  EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object().value("message").toString(),
            "Model download failed and the user requested help.\nModel: en-base-q8\nError: No space left.\n"
            "Reason: unknown");
}

}  // namespace
