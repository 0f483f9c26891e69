/*
 * Joins the meeting services to one another and to the application's windows, by handing each the
 * functions it calls on the others. These functions capture nothing and look up the shared
 * instance when called, so they act on the state of that moment. connectSeams() has to come before
 * recoverAtLaunch(), since recovery needs the live coordinator it sets. Finishing begun work and
 * suggesting new meetings depend on two different configuration checks.
 */
#include "app/meeting_sessions.h"

#include "audio/sound_manager.h"
#include "core/notification_names.h"
#include "meetings/chat/meet_live_summary_store.h"
#include "meetings/config/meet_config.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/live/meet_live_coordinator.h"
#include "meetings/live/meet_live_meeting_api.h"
#include "meetings/record/meet_audio_janitor.h"
#include "meetings/record/meeting_app_detector.h"
#include "meetings/record/meet_session_presenter.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/record/meeting_suggestion_coordinator.h"
#include "meetings/service/meet_ticket.h"
#include "messaging/notifications/notification_manager.h"
#include "meetings/store/meeting_store.h"
#include "platform/base/bundle.h"
#include "platform/base/notification_center.h"
#include "ui/dashboard/dashboard_deep_link.h"
#include "ui/onboarding/permission_coordinator.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/meeting_indicator.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <memory>
#include <utility>

namespace {

// What the session controller shows, through the application's windows.
class MeetingSessionWindows : public MeetSessionPresenter {
 public:
  void showError(const QString& message, double autoDismissAfter, bool playSound) override {
    BottomStatusIndicator::shared().showError(message, autoDismissAfter, playSound);
  }

  void showAlert(const QString& message, const QString& informativeText) override {
    // The message serves as both the window's title and its main text.
    QMessageBox box(QMessageBox::Information, message, message, QMessageBox::Ok);
    box.setInformativeText(informativeText);
    // Blocks the caller until the box is closed, while a nested event loop goes on delivering
    // timers and signals; state read before the call may have changed after it.
    box.exec();
  }

  bool isMicrophoneAuthorized() override { return PermissionCoordinator::shared().isMicrophoneAuthorized(); }

  void requestMicrophonePermission(std::function<void(bool)> completion) override {
    PermissionCoordinator::shared().requestMicrophonePermission(std::move(completion));
  }

  void requestSystemAudioPermission(std::function<void(bool)> completion) override {
    PermissionCoordinator::shared().requestSystemAudioRecordingPermission(std::move(completion));
  }

  void openMeetingsTab(std::optional<QUuid> itemID) override {
    // The request is made before the notification is posted, so whoever answers the notification
    // can already find the tab and item.
    DashboardDeepLink::request(DashboardTab::meetings, itemID);
    NotificationCenter::defaultCenter().post(NotificationName::showDashboardRequested);
  }
};

// Holds the one indicator, empty until showIndicator() fills it through the returned reference.
std::unique_ptr<MeetingIndicatorController>& meetingIndicator() {
  static std::unique_ptr<MeetingIndicatorController> indicator;
  return indicator;
}

// The live road: the controller's coordinator over the live meeting API and
// its own finisher, set before launch recovery, which resumes live items
// first. A finished live item is announced unless the user is looking at it.
void connectLiveRoad(MeetingSessionController& controller) {
  controller.setLiveCoordinator(std::make_shared<MeetLiveCoordinator>(
      std::make_shared<LiveMeetLiveMeetingAPI>(), std::make_shared<ZovedTicketProvider>(), controller.finisher()));
  controller.setOnLiveItemFinished([](const MeetItem& item) {
    // Both conditions must hold: an item left open in the dashboard while another application is
    // in front is still announced.
    const bool inView = QGuiApplication::applicationState() == Qt::ApplicationActive &&
                        MeetLiveSummaryStore::shared().visibleItemID() == item.id;
    if (inView) return;
    // The second argument tells whether the item ended ready; with any other final status the
    // notification is still posted, with false.
    NotificationManager::shared().postMeetingResultNotification(rawValue(item.kind),
                                                                item.status == MeetItemStatus::ready, item.title,
                                                                item.id);
  });
}

// The indicator gets functions in place of values, so each time it asks it reads the current
// state, and its buttons act on the controller or the suggestion coordinator directly.
MeetingIndicatorInputs meetingIndicatorInputs() {
  MeetingIndicatorInputs inputs;
  inputs.state = [] { return MeetingSessionController::shared().state(); };
  inputs.autoStopNotice = [] { return MeetingSessionController::shared().autoStopNotice(); };
  inputs.stopMeeting = [] { MeetingSessionController::shared().stopMeeting(std::nullopt); };
  inputs.resumeFromNotice = [] { MeetingSessionController::shared().resumeFromNotice(); };
  inputs.dismissNotice = [] { MeetingSessionController::shared().dismissNotice(); };
  inputs.suggesting = [] { return MeetingSuggestionCoordinator::shared().suggesting(); };
  inputs.acceptSuggestion = [] { MeetingSuggestionCoordinator::shared().accept(); };
  inputs.dismissSuggestion = [] { MeetingSuggestionCoordinator::shared().dismiss(); };
  return inputs;
}

}  // namespace

namespace MeetingSessions {

void connectSeams() {
  MeetingSessionController& controller = MeetingSessionController::shared();
  // A second call would replace the presenter and the live coordinator with new ones, so this
  // belongs once in the launch, ahead of anything that may show an error or resume a meeting.
  controller.setPresenter(std::make_shared<MeetingSessionWindows>());
  connectLiveRoad(controller);
  // The controller and the suggestion coordinator call each other: the first has the microphone's
  // use polled, the second starts a meeting when a suggestion is accepted and passes on the bundle
  // ID of the call's application.
  controller.pollMicUsage = [] { MeetingSuggestionCoordinator::shared().pollMicUsage(); };
  MeetingSuggestionCoordinator::shared().startMeetingForCall = [](const QString& bundleID) {
    MeetingSessionController::shared().startMeeting(std::nullopt, QStringLiteral("meeting_suggestion_accept"),
                                                    bundleID);
  };

  // Asked anew at each call, so the sound manager keeps no copy that could go stale when a meeting
  // starts or ends.
  SoundManager::shared().isMeetingActive = [] { return MeetingSessionController::isMeetingActive(); };

  MeetingStore& store = MeetingStore::shared();
  store.retryItem = [](QUuid id) { MeetingSessionController::shared().retry(id); };
  store.forgetLiveWork = [](QUuid id) { MeetingSessionController::shared().forgetLive(id); };
  // The answer comes from the controller's finisher, not from the stored row.
  store.waitsForSpace = [](QUuid id) { return MeetingSessionController::shared().finisher().isWaitingForSpace(id); };
}

// Both callbacks are set before start(), so that work it sets going already finds the protected
// items and the way to hand on a recovered one.
void startJanitor() {
  MeetAudioJanitor& janitor = MeetAudioJanitor::shared();
  janitor.protectedItems = [] { return MeetingSessionController::shared().protectedItems(); };
  // A folder it gave a row again is finished now, as the launch would.
  janitor.onRecovered = [](const QUuid& id) {
    // The same check as in recoverAtLaunch(). While it says no, the recovered item is not resumed
    // from here.
    if (MeetConfig::mayFinishStartedWork()) MeetingSessionController::shared().recoverItem(id);
  };
  janitor.start();
}

void showIndicator() {
  // Further calls keep the existing indicator.
  if (!meetingIndicator()) meetingIndicator() = std::make_unique<MeetingIndicatorController>(meetingIndicatorInputs());
}

void recoverAtLaunch() {
  // Asks whether started work may be finished, not whether the feature is on as startSuggestions()
  // does, so the two can answer differently.
  if (MeetConfig::mayFinishStartedWork()) MeetingSessionController::shared().recoverInterruptedSessionsAtLaunch();
}

void startSuggestions() {
  // Checked only at this call: if the feature is switched on later, suggestions need another call
  // to start.
  if (MeetConfig::isFeatureEnabled()) MeetingSuggestionCoordinator::shared().start();
}

// Looks for a running meeting application among those in the configuration snapshot taken at this
// call, and gives its configured name; none when there is no match.
std::optional<QString> currentMeetingAppName() {
  const std::optional<DetectionApp> app =
      MeetingAppDetector::currentMeetingApp(MeetConfigStore::snapshot().detection.apps, Bundle::main().bundleIdentifier());
  if (!app) return std::nullopt;
  return app->name;
}

void handleAppTermination() { MeetingSessionController::shared().handleAppTermination(); }

}  // namespace MeetingSessions
