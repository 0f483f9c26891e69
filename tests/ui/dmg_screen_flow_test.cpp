/*
 * Drives the screen that asks the user to move the application off a disk image, from the decision
 * at launch through skip, quit and move to the report the moved copy makes. The base fixture
 * replaces the coordinator's service functions with lambdas over its own fields, so a test steers
 * by setting one field and checks by reading another. Remote settings go in before launch(),
 * unless the test is about an update that comes while the screen is up. A fake move stays open
 * until the test answers it, so the tests wait for the resulting phase instead of reading it at
 * once. The second fixture puts the real move, handoff, eject and destination functions back and
 * lets them work on files in the test's home directory.
 */
#include "ui/install/dmg_screen_coordinator.h"

#include "core/core_settings.h"
#include "core/dmg_screen_gate.h"
#include "core/notification_names.h"
#include "core/remote_config.h"
#include "install/install_tree.h"
#include "platform/base/notification_center.h"
#include "platform/base/property_list.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"
#include "platform/desktop/file_manager.h"
#include "tests/support/manual_clock.h"
#include "tests/support/opened_links.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"
#include "ui/install/dmg_screen_model.h"
#include "ui/install/dmg_screen_view.h"
#include "ui/kit/labels.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Phase = DMGScreenModel::Phase;
using TestEnvironment::waitUntil;

// A mover that answers when the test says so.
class FakeMover : public QObject {
  Q_OBJECT

 public:
  // The arguments of one move request, kept so that a test can compare a retry with the first
  // attempt.
  struct Call {
    int waitSeconds;
    std::optional<QString> mountPoint;
  };
  std::vector<Call> calls;
  // Passes from answer() to the suspended run(), because the signal itself carries no arguments.
  AppMover::Outcome outcome;

  // The outcome is stored before the signal, since emitting may resume run() at once and run()
  // then reads it. A signal reaches only those already waiting, so a test has to start the move
  // before it answers.
  void answer(AppMover::Outcome o) {
    outcome = std::move(o);
    Q_EMIT answered();
  }

  // The task starts running as soon as it is called, so the request is in calls before the first
  // suspension and a test can count it while the move is still open. The function is static, so
  // what it needs after the suspension are its own parameters, which live in the coroutine frame.
  static QCoro::Task<AppMover::Outcome> run(QPointer<FakeMover> mover, int wait, std::optional<QString> mountPoint) {
    mover->calls.push_back({wait, mountPoint});
    co_await qCoro(mover.data(), &FakeMover::answered);
    co_return mover->outcome;
  }

 Q_SIGNALS:
  void answered();
};

// The file manager's answer as the session bus would give it: none here, so
// the fallback runs.
class RecordingFileManager : public FileManager {
 public:
  // The fallback runs inside this call, so a test can check both the recorded items and what the
  // fallback opened straight after the click.
  void showItems(const QList<QUrl>& items, std::function<void()> fallback) override {
    shown << items;
    if (fallback) fallback();
  }
  QList<QUrl> shown;
};

// The target is only a filler here: the checks on a failed move look at the reason.
AppMover::Outcome failedWith(const QString& reason) { return {false, {}, AppMover::Target::applications, reason}; }

// The coordinator over a probe the test sets, the fake mover, the recorded
// telemetry and trace lines, and the manual clock.
class DMGScreenFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = &installManualClock();
    setRemote({});
    // services() gives a reference to shared state, so these assignments change what the
    // coordinator calls from now on. The lambdas read the fixture's fields when they are called,
    // which lets a test change probe, destination or a flag after SetUp.
    DMGScreenCoordinator::Services& s = DMGScreenCoordinator::services();
    s.probe = [this] { return probe; };
    s.move = [this](int wait, std::optional<QString> mountPoint) {
      return FakeMover::run(&mover, wait, std::move(mountPoint));
    };
    // The exchange empties the field as it hands the record over. A second report therefore finds
    // nothing, and a test can tell from an empty handoff that the record was taken even when no
    // event followed.
    s.takeHandoff = [this](const QDateTime& now) {
      askedHandoffAt = now;
      return std::exchange(handoff, std::nullopt);
    };
    s.eject = [this](const QString& mountPoint, std::function<void(bool)> completion) {
      // Recorded on the calling thread before the other thread starts, so ejected can be checked
      // without waiting. Only the effects of the completion need waitUntil.
      ejected << mountPoint;
      // As the real one does: the answer comes from another thread.
      std::thread([completion = std::move(completion)] { completion(true); }).detach();
    };
    s.runningTreeIsRelease = [this] { return runningTreeIsRelease; };
    // The answer ignores which mount point is asked about; the flag alone decides.
    s.holdsThisApplication = [this](const QString&) { return mediumHoldsUs; };
    // Counts instead of quitting, so the screen stays up and the test can go on after a
    // termination.
    s.terminate = [this] { ++terminations; };
    s.traceLine = [this](const QString& line) { trace << line; };
    s.systemApplicationsFolder = TestEnvironment::homeDir() + QStringLiteral("/opt");
    s.destination = [this] { return destination; };
    // SharedInstances owns the recorder; the fixture keeps a borrowed pointer. The cast is valid
    // because the installed object was created as a RecordingFileManager in the same expression.
    fileManager = &static_cast<RecordingFileManager&>(
        SharedInstances::install<FileManager>(std::make_unique<RecordingFileManager>()));
  }

  // A remote configuration with these settings, as the last fetch left it.
  void setRemote(const QJsonObject& settings) {
    // The settings replace the whole payload and are not merged into it. After {wait: 3}, a call
    // with only the screen mode leaves no wait setting behind, and the next move goes back to the
    // default of 10 seconds.
    CoreSettings::shared().setRemoteConfigPayload(QJsonDocument(QJsonObject{{"settings", settings}}).toJson());
    SharedInstances::install<RemoteConfig>(std::make_unique<RemoteConfig>());
  }
  // A fetch brought these settings while the screen is up.
  void remoteUpdate(const QJsonObject& settings) {
    // The new settings have to be in place before the notification, because its observers read
    // them. Turning the event loop afterwards lets queued handlers finish before the test checks
    // anything.
    setRemote(settings);
    NotificationCenter::defaultCenter().post(NotificationName::remoteConfigUpdated);
    TestEnvironment::processEvents();
  }

  // True means the screen went up and the continuation is held until it closes. After a refusal
  // the continuation is not run by the coordinator, so continuations stays at 0.
  bool launch() {
    return DMGScreenCoordinator::presentAtLaunchIfNeeded([this] { ++continuations; });
  }
  // Looked up afresh on each use, because the window is gone after a skip or a remote switch-off;
  // a stored pointer would outlive it.
  DMGScreenView* view() const {
    DMGScreenWindow* w = DMGScreenCoordinator::window();
    return w ? w->view() : nullptr;
  }
  // Finds the button by its visible title and sends a real mouse click. A failed ASSERT leaves
  // only this helper, while the calling test runs on.
  void click(const QString& title) {
    ASSERT_NE(view(), nullptr);
    QAbstractButton* b = view()->button(title);
    ASSERT_NE(b, nullptr) << title.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  qint64 defaultsInt(const QString& key) const { return UserDefaults::standard().integer(key); }

  ManualClock* clock = nullptr;
  // A disk image by default, so a plain launch() with no further setup shows the screen.
  InstallLocationProbe::Result probe{InstallLocation::diskImage, QStringLiteral("/media/ada/Zoved")};
  FakeMover mover;
  std::optional<QString> destination;
  bool runningTreeIsRelease = true;
  bool mediumHoldsUs = true;
  std::optional<MoveHandoff> handoff;
  // Stays empty until the coordinator asks for the handoff, then holds the time it passed.
  std::optional<QDateTime> askedHandoffAt;
  QStringList ejected;
  int terminations = 0;
  int continuations = 0;
  QStringList trace;
  RecordingFileManager* fileManager = nullptr;
  RecordedTelemetry telemetry;
};

TEST_F(DMGScreenFlowTest, TheScreenShowsAtLaunchOnlyFromAPlaceThatBlocksUpdatesWithoutSnoozeOrSwitchOff) {
  struct Case {
    const char* name;
    InstallLocation location;
    QJsonObject settings;
    // Empty means that no skip is on record, which differs from a skip made zero seconds ago.
    std::optional<qint64> skippedSecondsAgo;
    bool shows;
  };
  // The last two cases mark the edge of the snooze: 2 hours are 7200 s, so a skip 7199 s ago still
  // hides the screen and one exactly 7200 s ago no longer does. With no snooze configured, even a
  // skip a minute old hides nothing. The upper-case OFF shows that the mode is read without regard
  // to case.
  const std::vector<Case> cases{
      {"applications", InstallLocation::applications, {}, std::nullopt, false},
      {"user applications", InstallLocation::userApplications, {}, std::nullopt, false},
      {"other writable place", InstallLocation::other, {}, std::nullopt, false},
      {"disk image", InstallLocation::diskImage, {}, std::nullopt, true},
      {"other read-only", InstallLocation::otherReadOnly, {}, std::nullopt, true},
      {"switched off", InstallLocation::diskImage, {{"install.dmg_screen_mode", "OFF"}}, std::nullopt, false},
      {"skipped a minute ago, no snooze", InstallLocation::diskImage, {}, 60, true},
      {"snoozed", InstallLocation::diskImage, {{"install.dmg_skip_snooze_hours", 2}}, 7199, false},
      {"snooze over", InstallLocation::diskImage, {{"install.dmg_skip_snooze_hours", 2}}, 7200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values are left over from the case before: a showing raises the counter, and the skip
    // that takes the screen down stores its own time, which would snooze the later cases.
    UserDefaults::standard().remove(DMGScreenCoordinator::DefaultsKey::timesShown);
    UserDefaults::standard().remove(DMGScreenCoordinator::DefaultsKey::lastSkipAt);
    if (c.skippedSecondsAgo) {
      UserDefaults::standard().set(DMGScreenCoordinator::DefaultsKey::lastSkipAt,
                                   clock->now().addSecs(-*c.skippedSecondsAgo));
    }
    setRemote(c.settings);
    probe.location = c.location;
    telemetry.events.clear();
    EXPECT_EQ(launch(), c.shows);
    EXPECT_EQ(DMGScreenCoordinator::window() != nullptr, c.shows);
    EXPECT_EQ(DMGScreenGate::isBlockingActions(), c.shows);
    EXPECT_EQ(defaultsInt(DMGScreenCoordinator::DefaultsKey::timesShown), c.shows ? 1 : 0);
    EXPECT_EQ(telemetry.named("dmg_screen_shown").size(), c.shows ? 1U : 0U);
    // Taken down for the next case.
    if (DMGScreenModel* shown = DMGScreenCoordinator::model()) shown->onSkipConfirmed();
  }
  // The last case did show the screen, so this proves that the confirmed skip released the gate.
  EXPECT_FALSE(DMGScreenGate::isBlockingActions());
}

TEST_F(DMGScreenFlowTest, ALaunchFromADiskImageShowsTheScreenAndCountsIt) {
  ASSERT_TRUE(launch());
  ASSERT_NE(view(), nullptr);
  EXPECT_EQ(view()->visibleButtonTitles(), (QStringList{"Move for me", "Quit", "Not now"}));
  EXPECT_EQ(DMGScreenCoordinator::window()->width(), 520);
  EXPECT_EQ(view()->titleLabel()->text(), "Move Zoved to ~/Applications");
  EXPECT_EQ(view()->bodyLabel()->text(),
            "Zoved is running from the download. Move it to ~/Applications so it keeps getting updates.");
  ASSERT_EQ(telemetry.named("dmg_screen_shown").size(), 1U);
  const QVariantMap shown = telemetry.named("dmg_screen_shown").front();
  // times_shown already includes this showing, so the very first one reports 1.
  EXPECT_EQ(shown, (QVariantMap{{"source", "launch"},
                                {"mode", "warn"},
                                {"location", "disk_image"},
                                {"allows_skip", true},
                                {"times_shown", 1},
                                {"is_onboarded", false},
                                {"existing_copy", "none"}}));
  EXPECT_EQ(trace, QStringList{"DMG_SCREEN shown source=launch mode=warn location=disk_image skip=true times=1 "
                               "existing=none"});
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());

  // An update check while it is up brings it forward: no second showing.
  EXPECT_TRUE(DMGScreenCoordinator::presentForUpdateCheckIfNeeded());
  EXPECT_EQ(telemetry.named("dmg_screen_shown").size(), 1U);
  EXPECT_EQ(defaultsInt(DMGScreenCoordinator::DefaultsKey::timesShown), 1);
  // ...and the launch's continuation is still the one a skip runs.
  click("Not now");
  // The skip takes two clicks. The first only asks for confirmation, and this one records the skip
  // and runs the continuation given at launch, not the update check that came in between.
  click("Continue");
  EXPECT_EQ(continuations, 1);
}

TEST_F(DMGScreenFlowTest, RemoteTextsAndHelpPageReachTheScreenAndBadOnesFallBack) {
  // The title is trimmed to "Custom title". A body made only of spaces counts as no text at all,
  // so the built-in wording stays.
  setRemote({{"install.dmg_screen_title", "  Custom title "},
             {"install.dmg_screen_body", "   "},
             {"install.move_help_url", "https://example.com/move"}});
  ASSERT_TRUE(launch());
  EXPECT_EQ(view()->titleLabel()->text(), "Custom title");
  EXPECT_EQ(view()->bodyLabel()->text(),
            "Zoved is running from the download. Move it to ~/Applications so it keeps getting updates.");
  // Has to exist before the click in order to catch the address that the button opens.
  OpenedLinks links;
  click("Show me how");
  EXPECT_EQ(links.urls, QList<QUrl>{QUrl("https://example.com/move")});
  EXPECT_EQ(telemetry.named("dmg_screen_help_clicked").size(), 1U);
  EXPECT_TRUE(trace.contains("DMG_SCREEN help_clicked"));

  // None of these may be used as a help page: plain http and ftp are refused although they are
  // well-formed, as are text that is no address and an empty value. Only the https address above
  // got through. helpURL() reads the current settings, so no new screen is needed for each try.
  for (const char* address : {"http://example.com/move", "not a url", "", "ftp://example.com"}) {
    setRemote({{"install.move_help_url", address}});
    EXPECT_EQ(DMGScreenCoordinator::helpURL(), std::nullopt) << address;
  }
}

TEST_F(DMGScreenFlowTest, SkippingRecordsTheSkipClosesTheScreenAndContinuesOnce) {
  // Moves the time away from the start of the test, so the stored skip time has to come from the
  // clock at the moment of the skip.
  clock->advance(3600s);
  ASSERT_TRUE(launch());
  click("Not now");
  EXPECT_EQ(view()->model()->phase(), Phase::skipConfirm());
  EXPECT_EQ(view()->phaseTexts(), QStringList{"Zoved won't get updates from here."});
  // Asking for confirmation must not let the launch go on; the user can still choose otherwise.
  EXPECT_EQ(continuations, 0);
  click("Continue");

  EXPECT_EQ(continuations, 1);
  // From here on view() returns null, so nothing below may go through it.
  EXPECT_EQ(DMGScreenCoordinator::window(), nullptr);
  EXPECT_EQ(DMGScreenCoordinator::model(), nullptr);
  EXPECT_FALSE(DMGScreenGate::isBlockingActions());
  EXPECT_EQ(defaultsInt(DMGScreenCoordinator::DefaultsKey::timesSkipped), 1);
  EXPECT_EQ(UserDefaults::standard().date(DMGScreenCoordinator::DefaultsKey::lastSkipAt), clock->now());
  ASSERT_EQ(telemetry.named("dmg_screen_skipped").size(), 1U);
  EXPECT_EQ(telemetry.named("dmg_screen_skipped").front(),
            (QVariantMap{{"mode", "warn"}, {"times_skipped", 1}, {"is_onboarded", false}}));
  EXPECT_TRUE(trace.contains("DMG_SKIP times=1"));

  // A later remote update finds no screen and changes nothing.
  remoteUpdate({{"install.dmg_screen_mode", "off"}});
  EXPECT_EQ(continuations, 1);
}

TEST_F(DMGScreenFlowTest, ASwitchOffFromRemoteClosesTheScreenAndContinuesOnce) {
  ASSERT_TRUE(launch());
  // A change to block mode leaves an open screen alone; only the switch-off below closes it.
  remoteUpdate({{"install.dmg_screen_mode", "block"}});
  EXPECT_NE(DMGScreenCoordinator::window(), nullptr);
  remoteUpdate({{"install.dmg_screen_mode", "off"}});
  EXPECT_EQ(DMGScreenCoordinator::window(), nullptr);
  EXPECT_FALSE(DMGScreenGate::isBlockingActions());
  EXPECT_EQ(continuations, 1);
  EXPECT_TRUE(trace.contains("DMG_SCREEN closed reason=remote_off"));
  // The screen is already gone, so a repeated switch-off has nothing to close and must not run the
  // continuation a second time.
  remoteUpdate({{"install.dmg_screen_mode", "off"}});
  EXPECT_EQ(continuations, 1);
  // A remote close lets the launch go on as a skip does, but it is not counted as a choice of the
  // user.
  EXPECT_TRUE(telemetry.named("dmg_screen_skipped").empty());
}

TEST_F(DMGScreenFlowTest, ARemoteUpdateOffersTheSkipOnceItsShowingsAreReachedAndNeverWithdrawsIt) {
  // The threshold is compared with the showings before the current one. With 2 on record this
  // launch is the third showing, yet thresholds of 5 and 3 still withhold the skip, and only 2
  // offers it.
  UserDefaults::standard().setInteger(DMGScreenCoordinator::DefaultsKey::timesShown, 2);
  setRemote({{"install.dmg_skip_enabled_after", 5}});
  ASSERT_TRUE(launch());
  EXPECT_EQ(telemetry.named("dmg_screen_shown").front().value("allows_skip"), false);
  EXPECT_FALSE(view()->visibleButtonTitles().contains("Not now"));
  remoteUpdate({{"install.dmg_skip_enabled_after", 3}});
  EXPECT_FALSE(view()->visibleButtonTitles().contains("Not now"));
  // Two showings before this one.
  remoteUpdate({{"install.dmg_skip_enabled_after", 2}});
  EXPECT_TRUE(view()->visibleButtonTitles().contains("Not now"));
  // Two showings are fewer than 9, so a fresh comparison would hide the button again; once
  // offered, it has to stay.
  remoteUpdate({{"install.dmg_skip_enabled_after", 9}});
  EXPECT_TRUE(view()->visibleButtonTitles().contains("Not now"));
}

TEST_F(DMGScreenFlowTest, BlockModeFromADiskImageOffersNoSkip) {
  setRemote({{"install.dmg_screen_mode", "block"}});
  ASSERT_TRUE(launch());
  EXPECT_EQ(view()->visibleButtonTitles(), (QStringList{"Move for me", "Quit"}));
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());
}

TEST_F(DMGScreenFlowTest, UpdateChecksOpenTheScreenDespiteASnoozeAndItsSkipContinuesNothing) {
  setRemote({{"install.dmg_skip_snooze_hours", 24}});
  UserDefaults::standard().set(DMGScreenCoordinator::DefaultsKey::lastSkipAt, clock->now().addSecs(-60));
  // The skip is 60 s old and the snooze lasts 24 hours, so the launch goes on without a screen and
  // its continuation is not kept for later.
  EXPECT_FALSE(launch());
  // The user asked for an update here, so the snooze does not count.
  ASSERT_TRUE(DMGScreenCoordinator::presentForUpdateCheckIfNeeded());
  EXPECT_EQ(telemetry.named("dmg_screen_shown").front().value("source"), "check_for_updates");
  click("Not now");
  click("Continue");
  // The screen came from an update check, which passes no continuation, so the skip only closes it
  // and opens the gate.
  EXPECT_EQ(continuations, 0);
  EXPECT_FALSE(DMGScreenGate::isBlockingActions());

  // Update checks ignore the snooze but still obey the remote switch-off and, further down, the
  // location.
  setRemote({{"install.dmg_screen_mode", "off"}});
  EXPECT_FALSE(DMGScreenCoordinator::presentForUpdateCheckIfNeeded());
  setRemote({});
  probe.location = InstallLocation::other;
  EXPECT_FALSE(DMGScreenCoordinator::presentForUpdateCheckIfNeeded());
  EXPECT_EQ(DMGScreenCoordinator::window(), nullptr);
}

TEST_F(DMGScreenFlowTest, ARefusedDictationOrMeetingIsReportedAndBringsTheScreenForward) {
  ASSERT_TRUE(launch());
  DMGScreenWindow* window = DMGScreenCoordinator::window();
  // Hidden first, so that the visibility checked below can only come from the blocked action.
  window->hide();
  // As the dictation controller and the meeting controller hand it over.
  DMGScreenGate::noteBlockedAction(QStringLiteral("dictation"));
  EXPECT_TRUE(window->isVisible());
  DMGScreenGate::noteBlockedAction(QStringLiteral("meeting"));
  // Both refusals share one event name and are told apart by their source.
  ASSERT_EQ(telemetry.named("dictation_blocked_read_only_launch").size(), 2U);
  EXPECT_EQ(telemetry.named("dictation_blocked_read_only_launch")[0], (QVariantMap{{"source", "dictation"}}));
  EXPECT_EQ(telemetry.named("dictation_blocked_read_only_launch")[1], (QVariantMap{{"source", "meeting"}}));
  EXPECT_TRUE(trace.contains("DMG_SCREEN blocked source=dictation"));
  EXPECT_TRUE(trace.contains("DMG_SCREEN blocked source=meeting"));
}

TEST_F(DMGScreenFlowTest, ControlQAndQuitSendTheirEventAndEndTheApplication) {
  setRemote({{"install.dmg_screen_mode", "block"}});
  ASSERT_TRUE(launch());
  DMGScreenWindow* window = DMGScreenCoordinator::window();
  QTest::keyClick(window->view()->button("Quit"), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(terminations, 1);
  // The shortcut only raised the counter, because terminate is a fake, so the window is still
  // there for the button to be tried as well.
  click("Quit");
  EXPECT_EQ(terminations, 2);
  EXPECT_EQ(telemetry.named("dmg_screen_quit_clicked"), (std::vector<QVariantMap>(2, {{"mode", "block"}})));
  EXPECT_EQ(trace.count("DMG_SCREEN quit_clicked"), 2);
  EXPECT_EQ(continuations, 0);
}

// The application's quit closes every window first and is given up when one
// refuses; the screen refusing would keep the process alive through SIGTERM,
// the Quit button and the relaunch after a move.
TEST_F(DMGScreenFlowTest, TheApplicationQuitsWhileTheScreenIsUp) {
  ASSERT_TRUE(launch());
  DMGScreenWindow* window = DMGScreenCoordinator::window();
  ASSERT_TRUE(window->isVisible());
  // close() returns false when the window refuses the close event.
  EXPECT_FALSE(window->close());  // a close of anyone else's is still refused

  // Replaces the counting fake for this test only; SetUp installs it again for the next one.
  DMGScreenCoordinator::services().terminate = [] { QCoreApplication::quit(); };  // the real one
  // The click has to wait until exec() runs, because a quit() called before the loop starts has no
  // effect. A delay of 0 fires on the loop's first turn, and with the window as context the timer
  // is dropped if the window goes away.
  QTimer::singleShot(0, window, [this] { click("Quit"); });
  // Ends a loop that the quit did not (exit() asks no window).
  QTimer::singleShot(10000, window, [] { QCoreApplication::exit(1); });
  // 0 means that the quit went through. If the window had stopped it, the timer would end the loop
  // with 1 after ten seconds.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(DMGScreenFlowTest, AFailedMoveShowsTheManualStepsAndTryAgainMovesWithTheSameMountPointAndMode) {
  setRemote({{"install.other_instance_quit_wait_seconds", 3}});
  ASSERT_TRUE(launch());
  click("Move for me");
  // A second press while the mover works is ignored.
  DMGScreenCoordinator::model()->onMove();
  EXPECT_EQ(view()->model()->phase(), Phase::moving());
  // Still one request after two calls to move: the second one never reached the mover.
  ASSERT_EQ(mover.calls.size(), 1U);
  EXPECT_EQ(mover.calls[0].waitSeconds, 3);
  EXPECT_EQ(mover.calls[0].mountPoint, "/media/ada/Zoved");
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());

  // Set up before the answer, since the failure line is looked for in the log and not in trace.
  LogCapture log;
  mover.answer(failedWith("other_running"));
  ASSERT_TRUE(waitUntil([&] { return view()->model()->phase() == Phase::manual("other_running"); }));
  EXPECT_EQ(view()->phaseTexts().front(),
            "Another Zoved is still open. Quit it, then try again, or move Zoved yourself:");
  EXPECT_EQ(telemetry.named("dmg_move_failed"), (std::vector<QVariantMap>{{{"reason", "other_running"}}}));
  EXPECT_TRUE(log.contains("DMG_MOVE result=failed reason=other_running"));
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());

  // The mode and mount point stay those of the opening.
  setRemote({{"install.dmg_screen_mode", "block"}});
  // The probe now gives another mount point, which the retry must not pick up.
  probe.mountPoint = QStringLiteral("/elsewhere");
  click("Try again");
  ASSERT_EQ(mover.calls.size(), 2U);
  EXPECT_EQ(mover.calls[1].mountPoint, "/media/ada/Zoved");
  // Unlike the mode and the mount point, the wait is read anew for each move. The last setRemote()
  // dropped the 3 seconds, so the default of 10 applies.
  EXPECT_EQ(mover.calls[1].waitSeconds, 10);
  // Both attempts report warn, although the remote mode was block by the time of the second.
  EXPECT_EQ(telemetry.named("dmg_move_started"), (std::vector<QVariantMap>(2, {{"mode", "warn"}})));
  EXPECT_EQ(trace.count("DMG_MOVE started"), 2);
  mover.answer(failedWith("copy_failed"));
  ASSERT_TRUE(waitUntil([&] { return view()->model()->phase() == Phase::manual("copy_failed"); }));
  EXPECT_EQ(view()->phaseTexts().front(), "Zoved couldn't move itself. You can do it in three steps:");
  // A retry is offered when another copy was running, which the user can change by quitting it,
  // but not after a failed copy.
  EXPECT_FALSE(view()->visibleButtonTitles().contains("Try again"));
  EXPECT_EQ(terminations, 0);
}

TEST_F(DMGScreenFlowTest, ARelaunchingMoveEndsTheApplication) {
  ASSERT_TRUE(launch());
  click("Move for me");
  // Opening a copy that was already installed also counts as success, so this process has to end
  // just as after a real move.
  mover.answer({true, QStringLiteral("opened_existing"), AppMover::Target::userApplications, {}});
  ASSERT_TRUE(waitUntil([&] { return terminations == 1; }));
  EXPECT_TRUE(trace.contains("DMG_MOVE result=opened_existing target=user_applications"));
  EXPECT_EQ(continuations, 0);
}

TEST_F(DMGScreenFlowTest, OpenApplicationsFolderShowsThisCopyAndOpensTheUsersFolder) {
  const QString folder = TestEnvironment::homeDir() + QStringLiteral("/Apps/Applications");
  // Set before launch(), so the screen works with this folder from its opening on.
  DMGScreenCoordinator::services().userApplicationsFolder = folder;
  ASSERT_TRUE(launch());
  click("Move for me");
  mover.answer(failedWith("not_writable"));
  ASSERT_TRUE(waitUntil([&] { return view()->model()->phase() == Phase::manual("not_writable"); }));
  // Created with the file scheme, because the folder is opened as a local file URL and not as a
  // web address.
  OpenedLinks links({QStringLiteral("file")});
  click("Open both folders");
  ASSERT_EQ(fileManager->shown.size(), 1);
  EXPECT_TRUE(fileManager->shown.front().isLocalFile());
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_TRUE(links.urls.contains(QUrl::fromLocalFile(folder)));
  EXPECT_TRUE(trace.contains("DMG_SCREEN open_applications_clicked"));
  // Opening the folders is only a help: the manual steps must stay on screen while the user
  // follows them.
  EXPECT_EQ(view()->model()->phase(), Phase::manual("not_writable"));
}

TEST_F(DMGScreenFlowTest, TheMovedCopyReportsAFreshMoveAndEjectsTheImage) {
  // Taken before the clock moves on, so the time from the written record to the relaunch is
  // exactly 1234 ms, as the event below reports.
  const QDateTime writtenAt = clock->now();
  clock->advance(1234ms);
  // The probe describes where the moved copy runs now. The image to eject is named by the handoff,
  // so the "/" here must not show up in ejected.
  probe = {InstallLocation::userApplications, QStringLiteral("/")};
  handoff = MoveHandoff{"nonce", "41", QStringLiteral("/media/ada/Zoved"), "user_applications", "moved", writtenAt};
  DMGScreenCoordinator::reportMoveAtLaunch();
  EXPECT_EQ(askedHandoffAt, clock->now());
  EXPECT_EQ(telemetry.named("app_moved_to_applications"), (std::vector<QVariantMap>{{{"from_version", "41"},
                                                                                     {"target", "user_applications"},
                                                                                     {"result", "moved"},
                                                                                     {"location", "user_applications"},
                                                                                     {"ms_to_relaunch", 1234}}}));
  EXPECT_TRUE(trace.contains("DMG_MOVED result=moved target=user_applications from=41 ms=1234"));
  EXPECT_EQ(ejected, QStringList{"/media/ada/Zoved"});
  ASSERT_TRUE(waitUntil([&] { return trace.contains("DMG_EJECT ok=true"); }));

  // Without a mount point: the event, no eject. From a place that still
  // blocks updates: nothing (and the record is gone all the same).
  handoff = MoveHandoff{"n2", "41", std::nullopt, "applications", "opened_existing", clock->now()};
  DMGScreenCoordinator::reportMoveAtLaunch();
  // The recorder is not cleared within this test, so the counts add up: one event from the first
  // report and one from this.
  EXPECT_EQ(telemetry.named("app_moved_to_applications").size(), 2U);
  EXPECT_EQ(ejected.size(), 1);
  probe.location = InstallLocation::diskImage;
  handoff = MoveHandoff{"n3", "41", QStringLiteral("/media/x"), "applications", "moved", clock->now()};
  DMGScreenCoordinator::reportMoveAtLaunch();
  // The record was taken although nothing was reported, so a later launch cannot report this old
  // move.
  EXPECT_FALSE(handoff.has_value());
  EXPECT_EQ(telemetry.named("app_moved_to_applications").size(), 2U);
  EXPECT_EQ(ejected.size(), 1);

  // A record naming a medium that holds no Zoved: reported, not ejected.
  probe.location = InstallLocation::userApplications;
  // The move itself is still genuine, so the event is sent; only the eject depends on this answer.
  mediumHoldsUs = false;
  handoff = MoveHandoff{"n4", "41", QStringLiteral("/media/ada/Backups"), "applications", "moved", clock->now()};
  DMGScreenCoordinator::reportMoveAtLaunch();
  EXPECT_EQ(telemetry.named("app_moved_to_applications").size(), 3U);
  EXPECT_EQ(ejected.size(), 1);
  EXPECT_TRUE(trace.contains("DMG_EJECT skipped reason=not_our_medium"));
}

TEST_F(DMGScreenFlowTest, ACopyThatIsNoReleaseIsNotOfferedTheMove) {
  // A read-only /usr, a shared prefix or a build folder: the update check
  // goes on to the updater, which points it to the product site.
  runningTreeIsRelease = false;
  // This location alone would bring up the screen, as the table of launch cases shows, so only the
  // release flag can be what keeps it away.
  probe = {InstallLocation::otherReadOnly, QStringLiteral("/usr")};
  EXPECT_FALSE(launch());
  EXPECT_FALSE(DMGScreenCoordinator::presentForUpdateCheckIfNeeded());
  EXPECT_EQ(DMGScreenCoordinator::window(), nullptr);
  EXPECT_TRUE(telemetry.named("dmg_screen_shown").empty());
  EXPECT_TRUE(trace.contains("DMG_SCREEN not_shown reason=not_a_release"));
  EXPECT_TRUE(mover.calls.empty());
}


// With the real mover over a tree the test builds: the copy runs from
// ~/Downloads/Zoved and moves into ~/Applications/Zoved.
class DMGScreenRealMoveTest : public DMGScreenFlowTest {
 protected:
  // The base SetUp has to come first, because it would overwrite the real functions set here. The
  // probe, the release flag, the medium check, terminate and traceLine stay fakes, so a finished
  // move only raises terminations.
  void SetUp() override {
    DMGScreenFlowTest::SetUp();
    const DMGScreenCoordinator::Services real = DMGScreenCoordinator::defaultServices();
    DMGScreenCoordinator::Services& s = DMGScreenCoordinator::services();
    s.move = real.move;
    s.takeHandoff = real.takeHandoff;
    s.eject = real.eject;
    s.destination = real.destination;
    home = TestEnvironment::homeDir();
    source = home + "/Downloads/Zoved";
    writeFile(source + "/bin/zoved", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(source + "/share/zoved/Info.plist", PropertyList::write(QVariantMap{{"CFBundleVersion", "20"}}));
    // The first folder stands in for the system-wide one and is not created here, so the mover
    // falls back to ~/Applications unless a test makes it. The second is the tree the application
    // is taken to run from.
    AppMover::setFoldersForTesting(AppMover::Folders{home + "/no-opt", source});
  }
  void TearDown() override {
    for (auto& child : children) {
      // kill() sends SIGKILL, which also ends a child that ignores SIGTERM.
      child->kill();
      child->waitForFinished(5000);
    }
    // The override is global and would otherwise reach into tests that run later.
    AppMover::setFoldersForTesting(std::nullopt);
  }

  static void writeFile(const QString& path, const QByteArray& content, int mode = 0644) {
    // Opening a file for writing does not create its parent folders, so they come first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    // Qt keeps four hex digits of permission flags, for owner, user, group and other, so octal
    // 0755 becomes 0x7755. A mode other than 0755 is written as 0644.
    QFile::setPermissions(path, mode == 0755 ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x6644));
  }

  // An older installed copy that is running and ignores the request to quit.
  QProcess& startStubbornInstalledCopy() {
    const QString tree = home + "/Applications/Zoved";
    writeFile(tree + "/share/zoved/Info.plist", PropertyList::write(QVariantMap{{"CFBundleVersion", "5"}}));
    QDir().mkpath(tree + "/bin");
    // A real binary, because a script would run as its interpreter, whose file lies outside this
    // tree. EXPECT is used here since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QFile::copy("/bin/sleep", tree + "/bin/zoved"));
    // Marks the tree as belonging to the application, which isOwn() can then confirm.
    EXPECT_TRUE(InstallTree::markOwn(tree));
    // The process sits behind a unique_ptr, so the returned reference stays valid when the vector
    // grows.
    auto& child = *children.emplace_back(std::make_unique<QProcess>());
    child.setProgram(tree + "/bin/zoved");
    child.setArguments({"600"});
    // Runs in the child between fork and exec. An ignored signal stays ignored across exec, so the
    // sleep process takes no notice of a SIGTERM.
    child.setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); });
    child.start();
    EXPECT_TRUE(child.waitForStarted(5000));
    return child;
  }

  // The event loop turns while the manual clock moves in 0.2 s steps.
  bool driveUntil(const std::function<bool()>& done) {
    // At most 300 steps of 0.2 s, which is 60 s on the manual clock but only about 6 s of real
    // waiting at 20 ms a step. The clock moves only after a miss, so no time is added once the
    // condition holds.
    for (int step = 0; step < 300; ++step) {
      if (TestEnvironment::waitUntil(done, 20ms)) return true;
      clock->advance(200ms);
    }
    // The last step moved the clock without looking again, so one more check is due.
    return done();
  }

  QString home;
  QString source;
  std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(DMGScreenRealMoveTest, ACopyThatWillNotQuitGivesTheManualStepsThenTryAgainMovesAndTheNextLaunchReports) {
  setRemote({{"install.other_instance_quit_wait_seconds", 1}});
  QProcess& stubborn = startStubbornInstalledCopy();
  ASSERT_TRUE(launch());
  click("Move for me");
  // Waits for any manual phase and compares the reason afterwards, so a wrong reason fails at once
  // and shows itself instead of running into the limit.
  ASSERT_TRUE(driveUntil([&] { return view()->model()->phase().kind == Phase::Kind::manual; }));
  EXPECT_EQ(view()->model()->phase(), Phase::manual("other_running"));
  EXPECT_EQ(view()->phaseTexts().front(),
            "Another Zoved is still open. Quit it, then try again, or move Zoved yourself:");
  EXPECT_TRUE(view()->visibleButtonTitles().contains("Try again"));
  EXPECT_EQ(telemetry.named("dmg_move_failed"), (std::vector<QVariantMap>{{{"reason", "other_running"}}}));
  EXPECT_TRUE(DMGScreenGate::isBlockingActions());
  EXPECT_EQ(terminations, 0);

  // The other copy goes; the move replaces it and the application ends.
  stubborn.kill();
  // Waits until the process is really gone, so the retry cannot find it still running.
  ASSERT_TRUE(stubborn.waitForFinished(5000));
  click("Try again");
  ASSERT_TRUE(driveUntil([&] { return terminations == 1; }));
  EXPECT_TRUE(trace.contains("DMG_MOVE result=moved target=user_applications"));
  // The older copy carried version 5, so 20 proves that its files were replaced by those of the
  // source tree.
  EXPECT_EQ(PropertyList::readFile(home + "/Applications/Zoved/share/zoved/Info.plist")->toMap().value("CFBundleVersion"),
            "20");

  // The moved copy's first launch: the record is taken once and reported.
  clock->advance(1500ms);
  probe = {InstallLocation::userApplications, QStringLiteral("/")};
  DMGScreenCoordinator::reportMoveAtLaunch();
  ASSERT_EQ(telemetry.named("app_moved_to_applications").size(), 1U);
  const QVariantMap moved = telemetry.named("app_moved_to_applications").front();
  EXPECT_EQ(moved.value("from_version"), "20");
  EXPECT_EQ(moved.value("target"), "user_applications");
  EXPECT_EQ(moved.value("result"), "moved");
  EXPECT_EQ(moved.value("location"), "user_applications");
  // A lower bound only, because driveUntil() may have moved the clock between the writing of the
  // record and the end of its loop; the 1500 ms were added after that.
  EXPECT_GE(moved.value("ms_to_relaunch").toLongLong(), 1500);
  // The image named in the record is no UDisks loop device here.
  ASSERT_TRUE(waitUntil([&] { return trace.contains("DMG_EJECT ok=false"); }));
  // The real handoff is used up by the first report, so the second finds no record and the count
  // stays at 1.
  DMGScreenCoordinator::reportMoveAtLaunch();
  EXPECT_EQ(telemetry.named("app_moved_to_applications").size(), 1U);
}

// Where the system folder can be written the mover picks it, and the
// screen's words, its picture and its steps by hand name that folder.
TEST_F(DMGScreenRealMoveTest, TheScreenNamesTheFolderTheMoverPutsTheTreeIn) {
  // Made before launch(), since the screen takes its wording from the folder the mover would
  // choose at that point.
  ASSERT_TRUE(QDir().mkpath(home + "/no-opt"));
  ASSERT_TRUE(launch());
  EXPECT_EQ(view()->titleLabel()->text(), "Move Zoved to ~/no-opt");
  EXPECT_EQ(view()->bodyLabel()->text(),
            "Zoved is running from the download. Move it to ~/no-opt so it keeps getting updates.");
  EXPECT_EQ(view()->moveHint()->accessibleName(), "Move Zoved into ~/no-opt");
  EXPECT_EQ(view()->model()->manualSteps(),
            (QStringList{"Quit Zoved.", "Copy the Zoved folder into ~/no-opt.", "Start ~/no-opt/Zoved/bin/zoved."}));
  click("Move for me");
  ASSERT_TRUE(driveUntil([&] { return terminations == 1; }));
  EXPECT_TRUE(trace.contains("DMG_MOVE result=moved target=applications"));
  EXPECT_TRUE(InstallTree::isOwn(home + "/no-opt/Zoved"));
  // The tree goes to one folder only; nothing may be left in the user's folder when the system one
  // is used.
  EXPECT_FALSE(QFileInfo::exists(home + "/Applications/Zoved"));
}

TEST_F(DMGScreenRealMoveTest, NoWritableFolderGivesTheGenericManualSteps) {
  // Neither the system folder nor the user's Applications folder can be made.
  writeFile(home + "/Applications", "a file, not a folder");
  ASSERT_TRUE(launch());
  click("Move for me");
  ASSERT_TRUE(driveUntil([&] { return view()->model()->phase().kind == Phase::Kind::manual; }));
  // With neither folder usable the reason differs from other_running, and with it the wording: no
  // other copy is mentioned and no retry is offered.
  EXPECT_EQ(view()->model()->phase(), Phase::manual("not_writable"));
  EXPECT_EQ(view()->phaseTexts().front(), "Zoved couldn't move itself. You can do it in three steps:");
  EXPECT_FALSE(view()->visibleButtonTitles().contains("Try again"));
}

}  // namespace

#include "dmg_screen_flow_test.moc"
