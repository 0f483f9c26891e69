/*
 * Checks how a list of flow entries is narrowed to what a given user must see. First-time users
 * keep the list, apart from meetings while that feature is off; returning users keep entries tied
 * to something missing and ids the resolver does not know. Either way the result is sorted by
 * order. The user state is passed in as plain values, and the last test covers how it is gathered.
 */
#include "onboarding/onboarding_flow_resolver.h"

#include "recognition/model_manager.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Entry = OnboardingFlowConfig::ScreenEntry;

QStringList resolverIds(const QList<Entry>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e.id;
  return out;
}

const QList<Entry> builtIn = OnboardingFlowConfig::defaultConfig().screens;

// The state in which a returning user has nothing left to do. Meetings stays off because turning
// it on adds a screen even when all else is present.
constexpr OnboardingUserState everything{.isSignedIn = true,
                                         .isModelAvailable = true,
                                         .isMicrophoneAuthorized = true,
                                         .isAccessibilityAuthorized = true,
                                         .isMeetingsFeatureEnabled = false};

// Copies the full state and applies one change function, so each case names just what differs.
// Lambdas passed here must capture nothing, as they convert to a plain function pointer.
OnboardingUserState with(void (*change)(OnboardingUserState&)) {
  OnboardingUserState state = everything;
  change(state);
  return state;
}

}  // namespace

TEST(OnboardingFlowResolver, AFirstTimeUserSeesTheWholeFlowWithMeetingsOnlyWhenTheFeatureIsOn) {
  LogCapture log;
  EXPECT_EQ(resolverIds(OnboardingFlowResolver::resolve(builtIn, true, everything)),
            (QStringList{"welcome", "user_info", "engine_selection", "setup", "customize", "ptt_test",
                         "handsfree_test", "referral_source"}));
  EXPECT_EQ(OnboardingFlowResolver::resolve(builtIn, true, with([](auto& s) { s.isMeetingsFeatureEnabled = true; })),
            builtIn);
  EXPECT_FALSE(log.contains("Resolved returning-user flow"));
}

TEST(OnboardingFlowResolver, AReturningUserSeesOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    OnboardingUserState state;
    QStringList expected;
  };
  // Screens such as ptt_test are known but tied to nothing that can be missing, so they vanish
  // here. Either permission alone brings back customize, and losing several things yields the
  // screens in flow order.
  const Case cases[] = {
      {"nothing missing", everything, {}},
      {"nothing missing, meetings on", with([](auto& s) { s.isMeetingsFeatureEnabled = true; }), {"meetings"}},
      {"signed out", with([](auto& s) { s.isSignedIn = false; }), {"welcome"}},
      {"model missing", with([](auto& s) { s.isModelAvailable = false; }), {"setup"}},
      {"accessibility missing", with([](auto& s) { s.isAccessibilityAuthorized = false; }), {"customize"}},
      {"microphone missing", with([](auto& s) { s.isMicrophoneAuthorized = false; }), {"customize"}},
      {"signed out, model and accessibility missing",
       with([](auto& s) {
         s.isSignedIn = false;
         s.isModelAvailable = false;
         s.isAccessibilityAuthorized = false;
       }),
       {"welcome", "setup", "customize"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolverIds(OnboardingFlowResolver::resolve(builtIn, false, c.state)), c.expected);
  }
}

TEST(OnboardingFlowResolver, TheReturningFlowIsLoggedWithItsScreensAndCount) {
  LogCapture log;
  OnboardingFlowResolver::resolve(builtIn, false, with([](auto& s) {
                                    s.isSignedIn = false;
                                    s.isModelAvailable = false;
                                    s.isAccessibilityAuthorized = false;
                                  }));
  const auto records = log.records();
  const auto line = std::ranges::find_if(
      records, [](const Log::Record& r) { return r.message.startsWith("Resolved returning-user flow: "); });
  ASSERT_NE(line, records.end());
  EXPECT_EQ(line->message,
            QStringLiteral("Resolved returning-user flow: [welcome → setup → customize] (3 screens)"));
  EXPECT_EQ(line->level, Log::Level::Info);
  EXPECT_EQ(line->category, "OnboardingFlowResolver");
}

TEST(OnboardingFlowResolver, EntriesComeBackSortedAndUnknownOnesStayForReturningUsers) {
  // later_screen and setup share order 2 and keep their list order, giving welcome 1, later_screen
  // 2, setup 2, customize 5.
  const QList<Entry> unsorted{{.id = "customize", .order = 5}, {.id = "later_screen", .order = 2},
                              {.id = "welcome", .order = 1}, {.id = "setup", .order = 2}};
  const OnboardingUserState nothing{};
  EXPECT_EQ(resolverIds(OnboardingFlowResolver::resolve(unsorted, true, nothing)),
            (QStringList{"welcome", "later_screen", "setup", "customize"}));
  // Signed in with model and permissions in place, the three known screens drop out; later_screen
  // has no condition the resolver could check, so it stays.
  EXPECT_EQ(resolverIds(OnboardingFlowResolver::resolve(unsorted, false, everything)), QStringList{"later_screen"});
}

TEST(OnboardingFlowResolver, TheCurrentStateReadsTheSessionAndTheSelectedModelNow) {
  ModelManager::shared().setSelectedModelId("en-small");
  // The arguments are microphone, accessibility and meetings, in that order; session and model are
  // looked up during the call.
  const auto before = OnboardingUserState::current(true, false, true);
  EXPECT_FALSE(before.isSignedIn);
  EXPECT_FALSE(before.isModelAvailable);
  EXPECT_TRUE(before.isMicrophoneAuthorized);
  EXPECT_FALSE(before.isAccessibilityAuthorized);
  EXPECT_TRUE(before.isMeetingsFeatureEnabled);

  ASSERT_TRUE(QDir().mkpath(ModelManager::modelsDirectory()));
  // An empty file under the model's name is enough: availability here follows from its presence,
  // not its content.
  QFile model(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename("en-small")));
  ASSERT_TRUE(model.open(QIODevice::WriteOnly));
  model.close();
  EXPECT_TRUE(OnboardingUserState::current(true, true, false).isModelAvailable);
}
