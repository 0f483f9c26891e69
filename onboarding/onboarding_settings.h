#pragma once

#include <QObject>

// Onboarding's user-defaults keys: the relaunch marker that the end of
// onboarding sets and the next launch clears, and the pending background
// download of the speech model for users who chose the cloud engine.
class OnboardingSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool relaunchPending READ relaunchPending WRITE setRelaunchPending NOTIFY relaunchPendingChanged)
  Q_PROPERTY(bool modelPrefetchPending READ modelPrefetchPending WRITE setModelPrefetchPending NOTIFY
                 modelPrefetchPendingChanged)

 public:
  OnboardingSettings();
  static OnboardingSettings& shared();

  // Each false when unset.
  bool relaunchPending() const;
  void setRelaunchPending(bool pending);
  bool modelPrefetchPending() const;
  void setModelPrefetchPending(bool pending);

 Q_SIGNALS:
  void relaunchPendingChanged();
  void modelPrefetchPendingChanged();
};
