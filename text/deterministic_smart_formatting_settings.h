#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The text subsystem's switches, kept in user defaults: rule-based
// formatting (the user's own choice wins over the service's default, which
// wins over the built-in on) and the on-device clean-up. The accessors are
// static and read the user defaults at every call, from any thread; the
// setters announce changes through `shared()`.
class DeterministicSmartFormattingSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(bool localCleanupEnabled READ localCleanupEnabled WRITE setLocalCleanupEnabled NOTIFY
                 localCleanupEnabledChanged)

 public:
  DeterministicSmartFormattingSettings();
  static DeterministicSmartFormattingSettings& shared();

  static bool isEnabled();
  // The user's own choice; it wins over the service's default from now on.
  static void setEnabled(bool enabled);
  // Stores the service's default; none removes it, so the built-in on applies.
  static void applyRemoteDefault(std::optional<bool> value);
  // Whether the selected dictation language is English ("en" in any case;
  // "en" when none is stored).
  static bool isEnglishSelected();

  // Any stored value decides, read as a Boolean; none means on.
  static bool localCleanupEnabled();
  // The switch only when stored as a Boolean.
  static std::optional<bool> storedLocalCleanupSwitch();
  static void setLocalCleanupEnabled(bool enabled);
  // The stored level text ("light", "medium", any case); none when unset.
  static std::optional<QString> localCleanupAggressiveness();
  static void setLocalCleanupAggressiveness(const QString& level);

 Q_SIGNALS:
  void enabledChanged();
  void localCleanupEnabledChanged();
  void localCleanupAggressivenessChanged();
};
