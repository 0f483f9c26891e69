#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

// The account's user defaults: consent, the session-content switch, the
// signed-in user's profile and counters, the device identifier and the
// cached telemetry gates. Reads go to UserDefaults::standard() at each call
// and are safe from any thread; setters write only a changed value and then
// announce the switches settings screens bind to.
class AccountSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shareUsageData READ shareUsageData WRITE setShareUsageData NOTIFY shareUsageDataChanged)
  Q_PROPERTY(bool adminSessionContentLogging READ adminSessionContentLogging WRITE setAdminSessionContentLogging
                 NOTIFY adminSessionContentLoggingChanged)
  Q_PROPERTY(bool sessionContentLogging READ sessionContentLogging NOTIFY sessionContentLoggingChanged)
  Q_PROPERTY(bool emailSubscribed READ emailSubscribed WRITE setEmailSubscribed NOTIFY emailSubscribedChanged)

 public:
  AccountSettings();
  static AccountSettings& shared();

  // Usage data goes out unless the user turned it off.
  static bool shareUsageData();
  void setShareUsageData(bool share);

  // The admin's own switch for session content; off unless set.
  static bool adminSessionContentLogging();
  void setAdminSessionContentLogging(bool on);
  // The gate others read: the admin switch, for an admin.
  static bool sessionContentLogging();
  void setSessionContentLogging(bool on);

  // Subscribed unless the stored value is the Boolean false.
  static bool emailSubscribed();
  void setEmailSubscribed(bool subscribed);

  // The signed-in user's profile as last stored.
  static std::optional<QString> userEmail();
  void setUserEmail(const QString& email);
  static std::optional<QString> firstName();
  void setFirstName(const QString& name);
  static std::optional<QString> about();
  void setAbout(const QString& about);
  static std::optional<QString> referralCode();
  void setReferralCode(const QString& code);
  void setReferralSource(const QString& source);
  static std::optional<QString> userRole();
  void setUserRole(const QString& role);
  static std::optional<QString> userId();
  void setUserId(const QString& id);
  static std::optional<QDateTime> lastSessionValidation();
  void setLastSessionValidation(const QDateTime& when);
  // Forgets who was signed in; onboarding and the counters stay.
  void clearSignedInUser();

  static bool hasCompletedOnboarding();
  void setHasCompletedOnboarding(bool completed);

  // Lifetime dictation counters.
  static qint64 dictatedWords();
  static double savedMinutes();
  static qint64 dictatedWPM();
  static double totalDictationDuration();
  void setDictationCounters(qint64 words, double savedMinutes, qint64 wpm, double totalDuration);

  // This install's identifier; the first call stores a new one.
  static QString deviceID();

  // The remote telemetry gates, cached for reads off the main thread.
  static bool sendInfoEvents();
  void setSendInfoEvents(bool send);
  static std::optional<QString> alwaysSentInfoEvents();
  void setAlwaysSentInfoEvents(const QString& encoded);

 Q_SIGNALS:
  void shareUsageDataChanged();
  void adminSessionContentLoggingChanged();
  void sessionContentLoggingChanged();
  void emailSubscribedChanged();
};
