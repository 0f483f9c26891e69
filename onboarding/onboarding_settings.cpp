/*
 * Keeps two onboarding flags in the user defaults: reads go straight to the standard defaults, so
 * no copy is held here, while writes go through StoredSetting.
 */
#include "onboarding/onboarding_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

namespace {
const QString relaunchPendingKey = QStringLiteral("zoved.relaunch_pending");
const QString modelPrefetchAttemptKey = QStringLiteral("zoved.modelPrefetch.attempt");

UserDefaults& defaults() { return UserDefaults::standard(); }
}  // namespace

OnboardingSettings::OnboardingSettings() { StoredSetting::adoptMainThread(this); }

OnboardingSettings& OnboardingSettings::shared() { return SharedInstances::get<OnboardingSettings>(); }

bool OnboardingSettings::relaunchPending() const { return defaults().boolValue(relaunchPendingKey); }

void OnboardingSettings::setRelaunchPending(bool pending) {
  // The signal depends on what the write returns: when it gives false, listeners hear nothing.
  // setModelPrefetchPending() follows the same rule with its own key.
  if (StoredSetting::write(relaunchPendingKey, pending)) Q_EMIT relaunchPendingChanged();
}

bool OnboardingSettings::modelPrefetchPending() const { return defaults().boolValue(modelPrefetchAttemptKey); }

void OnboardingSettings::setModelPrefetchPending(bool pending) {
  if (StoredSetting::write(modelPrefetchAttemptKey, pending)) Q_EMIT modelPrefetchPendingChanged();
}
