/*
 * Sorts a flow and drops the screens the user does not need, judged against a snapshot of account,
 * model and permissions. The meetings switch applies to everyone; a first-time user then gets all
 * the rest, while a returning user's entries pass a second filter by id. For a returning user the
 * result can be empty.
 */
#include "onboarding/onboarding_flow_resolver.h"

#include "account/user_session_manager.h"
#include "platform/base/log.h"
#include "recognition/model_manager.h"

#include <QStringList>

namespace {

using Entry = OnboardingFlowConfig::ScreenEntry;
using ScreenID = OnboardingFlowConfig::ScreenID;

const Log& onboardingFlowResolverLog() {
  static const Log l(QStringLiteral("OnboardingFlowResolver"));
  return l;
}

bool keptForReturningUser(const QString& id, const OnboardingUserState& state) {
  if (id == ScreenID::welcome) return !state.isSignedIn;
  if (id == ScreenID::setup) return !state.isModelAvailable;
  // One missing permission is enough to keep the screen: with the microphone granted and
  // accessibility not, !(true && false) holds.
  if (id == ScreenID::customize) return !(state.isMicrophoneAuthorized && state.isAccessibilityAuthorized);
  // Asked once only: what the user told us then still holds.
  if (id == ScreenID::userInfo || id == ScreenID::engineSelection || id == ScreenID::pttTest ||
      id == ScreenID::handsfreeTest || id == ScreenID::referralSource)
    return false;
  // An id without a rule above is kept, so a newly added screen is shown to returning users until
  // it is listed.
  return true;
}

}  // namespace

// The managers are asked once, at the call; a later sign-in or finished download does not change
// the returned value.
OnboardingUserState OnboardingUserState::current(bool isMicrophoneAuthorized, bool isAccessibilityAuthorized,
                                                 bool isMeetingsFeatureEnabled) {
  return OnboardingUserState{
      .isSignedIn = UserSessionManager::shared().isAuthenticated(),
      .isModelAvailable = ModelManager::shared().isModelAvailable(ModelManager::readSelectedModelId()),
      .isMicrophoneAuthorized = isMicrophoneAuthorized,
      .isAccessibilityAuthorized = isAccessibilityAuthorized,
      .isMeetingsFeatureEnabled = isMeetingsFeatureEnabled,
  };
}

QList<Entry> OnboardingFlowResolver::resolve(const QList<Entry>& screens, bool isFirstTime,
                                             const OnboardingUserState& state) {
  QList<Entry> flow;
  for (const Entry& entry : OnboardingFlowConfig{.screens = screens}.sortedScreens()) {
    if (entry.id == ScreenID::meetings && !state.isMeetingsFeatureEnabled) continue;
    flow.append(entry);
  }
  if (isFirstTime) return flow;

  QList<Entry> kept;
  QStringList ids;
  for (const Entry& entry : flow) {
    if (!keptForReturningUser(entry.id, state)) continue;
    kept.append(entry);
    ids.append(entry.id);
  }
  onboardingFlowResolverLog().info(QStringLiteral("Resolved returning-user flow: [%1] (%2 screens)")
                 .arg(ids.join(QStringLiteral(" → ")))
                 .arg(kept.size()));
  return kept;
}
