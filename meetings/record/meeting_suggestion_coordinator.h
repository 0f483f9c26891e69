#pragma once

#include "meetings/policy/meet_detection_policy.h"
#include "meetings/record/meetrecord_settings.h"
#include "platform/base/notification_center.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class MeetingAppDetecting;
struct MeetAppMicEvent;
class Timer;

// Turns the call detector's microphone events into the offer to take notes:
// a watched call application taking the microphone while no meeting records
// is offered (`suggesting`) until a timeout, a dismissal, an acceptance, the
// end of its call or a meeting started another way. A timeout or a
// dismissal starts a cooldown for that application. Every event of a
// watched application is passed on as meetAppMicUsageChanged (for the
// automatic stop), and each call ends with one "MEET_DETECTED" line and one
// "meeting_detected" event. Detection keeps running while the user's switch
// is off; only the offer is not made. Main thread only.
class MeetingSuggestionCoordinator : public QObject {
  Q_OBJECT

 public:
  MeetingSuggestionCoordinator();
  ~MeetingSuggestionCoordinator() override;
  MeetingSuggestionCoordinator(const MeetingSuggestionCoordinator&) = delete;
  MeetingSuggestionCoordinator& operator=(const MeetingSuggestionCoordinator&) = delete;

  static MeetingSuggestionCoordinator& shared();

  static inline const QString enabledKey = MeetRecordSettings::detectionEnabledKey;

  // The application offered now; none when no offer is up.
  const std::optional<DetectionApp>& suggesting() const { return suggesting_; }

  // The stored switch, else the configuration's default. Setting the value
  // that already holds stores and posts nothing.
  bool isEnabled() const;
  void setEnabled(bool enabled);

  // (Re)starts detection from the current configuration; follows
  // configuration changes and meetings that start from then on.
  void start();
  // Takes the offer: a meeting for the offered application, no cooldown.
  void accept();
  // Refuses the offer and starts the application's cooldown.
  void dismiss();
  // A scan now, for the automatic stop; nothing without a detector.
  void pollMicUsage();

  // Starts a meeting for the accepted call application (the shell points it
  // at the session controller).
  std::function<void(const QString& bundleID)> startMeetingForCall;

 Q_SIGNALS:
  // `suggesting` took a different value.
  void suggestingChanged();

 private:
  struct OpenCall {
    QDateTime start;
    MeetDetectionPolicy::OfferOutcome offer;
    bool recorded = false;
  };

  void restartDetector();
  void handle(const MeetAppMicEvent& event);
  void show(const DetectionApp& app, double timeoutSeconds);
  void timeoutFired();
  void endCall(const QString& bundleID);
  void meetingStateChanged();
  void setSuggesting(std::optional<DetectionApp> next);
  void startCooldown(const QString& bundleID);

  std::optional<DetectionApp> suggesting_;
  std::unique_ptr<MeetingAppDetecting> detector_;
  std::map<QString, QDateTime> cooldowns_;
  std::unique_ptr<Timer> timeoutTimer_;
  ObserverToken configObserver_;
  ObserverToken sessionObserver_;
  bool observing_ = false;  // both observers are added once
  std::map<QString, OpenCall> openCalls_;
  // Queued notifications reach the coordinator only while it lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
