#pragma once

#include "keyboard/key_activity_settings.h"
#include "keyboard/key_activity_store.h"
#include "platform/base/clock.h"
#include "platform/base/notification_center.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ActiveWindowWatch;
class KeyActivityEngine;

// Runs the typing statistics while the remote switch "typing_stats.enabled"
// and the user's usage-data sharing both allow it, and stops them and
// deletes every stored count when either does not. Sends each finished day
// as "typing_dictation_daily" events and deletes a day only once every row
// of it was accepted. Main thread, except the two static entry points.
class KeyActivityReporter : public QObject {
  Q_OBJECT

 public:
  static KeyActivityReporter& shared();
  KeyActivityReporter();
  ~KeyActivityReporter() override;

  void start();
  static void noteDictationStarted();
  static void notePaste(const std::optional<QString>& app, const QString& sessionId, bool sent);
  static QString fileURL();

  // The application in front, as an identifier; none when the window
  // system names none. Replaceable for tests.
  std::function<std::optional<QString>()> frontApplication = &KeyActivityReporter::frontmostApplicationIdentifier;
  static std::optional<QString> frontmostApplicationIdentifier();

  std::shared_ptr<KeyActivityEngine> engine() const { return engine_; }
  bool isFlushInFlight() const { return flushInFlight_; }
  // One tick now, as the timer would (tests).
  void tickNow();
  // Input method in use, as the statistics read it. Replaceable for tests.
  std::function<bool()> inputMethodSelected = &KeyActivityReporter::isInputMethodSelected;

 private:
  void reconcile();
  void startEngine();
  void stopEngine(const QString& reason);
  KeyActivitySettings settings() const;
  void flush();
  void send(std::vector<DayRecord> days, std::shared_ptr<KeyActivityEngine> engine, QString deviceID, qint64 maxApps);
  void setRunning(bool running);
  void checkFrontApplication();
  void checkInputMethod();
  static bool isInputMethodSelected();
  static QString ownBundleIdentifier();

  std::shared_ptr<KeyActivityEngine> engine_;
  std::vector<ObserverToken> observers_;
  std::vector<ObserverToken> runningObservers_;
  std::unique_ptr<Timer> tickTimer_;
  std::unique_ptr<ActiveWindowWatch> activeWindowWatch_;
  std::optional<bool> lastInputMethod_;
  bool flushInFlight_ = false;
  bool started_ = false;
  QString lastFrontApp_;
};
