/*
 * Runs the onboarding customize screen in a real window, with scripted permissions, a manual clock
 * and recorded telemetry. Finish either completes, lists the steps still to do, or offers a
 * restart when only the practice keeps failing. Its alerts do not block: a click returns with the
 * box still up, and the test fetches it through alert() and presses a button itself. Notifications
 * are delivered through the event queue, so a post shows its effect only after processEvents or a
 * wait. Restarting goes through two replaceable hooks, so the test process is never ended.
 */
#include "ui/classic/customize_screen.h"

#include "account/user_session_manager.h"
#include "core/notification_names.h"
#include "dictation/dictation.h"
#include "dictation/dictation_app.h"
#include "keyboard/hotkey_settings.h"
#include "keyboard/key_display_name.h"
#include "keyboard/key_listener.h"
#include "onboarding/onboarding_settings.h"
#include "platform/base/notification_center.h"
#include "platform/process/relaunch.h"
#include "platform/base/user_defaults.h"
#include "recognition/model_manager.h"
#include "ui/classic/classic_rows.h"
#include "ui/classic/smart_formatting_card.h"
#include "ui/keyboard/key_binding_settings_view_controller.h"
#include "ui/keyboard/sticky_key_settings_view_controller.h"
#include "ui/setup/test_dictation_view.h"
#include "tests/support/manual_clock.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scripted_permission_probe.h"
#include "tests/support/test_environment.h"
#include "tests/ui/recorded_telemetry.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kPracticeLine = QString::fromUtf8("• Give it a try (Dictation Test)");

// The screen over a scripted permission service, in a window of its own.
class ClassicCustomizeTest : public testing::Test {
 protected:
  // May be called again within one test: it replaces the permissions and the screen but leaves the
  // counters alone, so a caller that loops resets those itself.
  void open(bool microphone, bool accessibility) {
    permissions = std::make_unique<ScriptedPermissions>(microphone, accessibility);
    screen = std::make_unique<CustomizeScreen>();
    screen->setOnComplete([this] { ++completions; });
    screen->setOnBack([this] { ++backs; });
    // No restart of the test program: a test that restarts says what runs.
    screen->startRelaunch = [](pid_t, const QString&, const QStringList&) -> std::expected<void, QString> {
      // Reports a failed start, so an unexpected restart takes the screen's failure path and
      // launches nothing.
      return std::unexpected(QStringLiteral("not in this test"));
    };
    // Only counts; really quitting would take the test program down with it.
    screen->terminateApplication = [this] { ++terminations; };
    screen->resize(1000, 900);
    screen->show();
    TestEnvironment::processEvents();
  }

  // Puts text in the practice box directly, which is enough for the view to count as complete; no
  // dictation runs. A failed ASSERT here leaves this helper only, and the calling test goes on.
  void finishPractice() {
    screen->testDictationView()->outputTextView()->setPlainText(QStringLiteral("This is my first dictation"));
    ASSERT_TRUE(screen->testDictationView()->isComplete());
  }

  // The alert the screen has up, with its buttons by title.
  QMessageBox* alert() const {
    QMessageBox* box = screen->alert();
    // A box the screen still holds but no longer shows counts as no alert.
    return box && box->isVisible() ? box : nullptr;
  }
  // Matches the whole title and gives null when no button has it. Callers click the result
  // directly, so a renamed button ends the test with a crash rather than a failed check.
  static QAbstractButton* button(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == title) return b;
    }
    return nullptr;
  }
  static QStringList buttonTitles(QMessageBox* box) {
    QStringList titles;
    for (QAbstractButton* b : box->buttons()) titles << b->text();
    return titles;
  }
  // The bullet lines of the "Setup Incomplete" text.
  static QStringList bullets(QMessageBox* box) {
    // Keeps the order of the text and drops the lines around the list, such as the introduction
    // and the support note.
    QStringList lines;
    for (const QString& line : box->informativeText().split(QLatin1Char('\n'))) {
      if (line.startsWith(QString::fromUtf8("•"))) lines << line;
    }
    return lines;
  }

  // Members are built in this order, so the manual clock is in place before the telemetry, the
  // permissions and the screen. They are destroyed in reverse, which takes the screen down before
  // the permissions it was opened over.
  ManualClock& clock = installManualClock();
  RecordedTelemetry telemetry;
  std::unique_ptr<ScriptedPermissions> permissions;
  std::unique_ptr<CustomizeScreen> screen;
  // Counts rather than flags, so that an action run twice shows up as 2.
  int completions = 0;
  int backs = 0;
  int terminations = 0;
};

// A program, at a path a shell would split and expand, that writes whether
// the process it waited for had gone when it started.
class RecordingProgram {
 public:
  RecordingProgram() {
    // The quotes, spaces, semicolon and $HOME would all change under a shell. The program is found
    // only if its path is handed over as a single untouched argument.
    const QString folder = dir_.filePath(QStringLiteral("odd \"quoted\" $HOME ; 'name'"));
    QDir().mkpath(folder);
    program_ = folder + QStringLiteral("/restart $x `y`.sh");
    QFile script(program_);
    script.open(QIODevice::WriteOnly);
    // The first argument is the file to write, the second the marker to look for. The answer goes
    // to a .tmp file and is then renamed, so whoever sees the output file appear finds it already
    // complete.
    script.write(
        "#!/bin/sh\n"
        "out=\"$1\"; marker=\"$2\"\n"
        "if [ -e \"$marker\" ]; then echo after-exit > \"$out.tmp\"; else echo before-exit > \"$out.tmp\"; fi\n"
        "mv \"$out.tmp\" \"$out\"\n");
    // Closing flushes the text to disk. Linux also refuses to run a file that is still open for
    // writing.
    script.close();
    // The owner's execute bit is needed to start the script by its path.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString program() const { return program_; }
  QString output() const { return dir_.filePath(QStringLiteral("ran")); }
  // The script never creates this file. The test does, just before it ends the process being
  // watched.
  QString exitMarker() const { return dir_.filePath(QStringLiteral("exited")); }

 private:
  // Deletes the folder with everything in it when this object goes, so the object has to outlive
  // the program it describes.
  QTemporaryDir dir_;
  QString program_;
};

}  // namespace

TEST_F(ClassicCustomizeTest, AnswersTheScreenContract) {
  open(true, true);
  // Goes through the base type, as the onboarding flow would see the screen.
  OnboardingScreen& contract = *screen;
  EXPECT_EQ(contract.screenId(), "customize");
  EXPECT_EQ(contract.displayName(), "Customize");
  EXPECT_TRUE(contract.canGoBack());
  EXPECT_EQ(contract.view(), screen.get());

  // Back runs onBack and sends nothing; no action set, nothing happens.
  telemetry.events.clear();
  screen->backButton()->click();
  EXPECT_EQ(backs, 1);
  EXPECT_TRUE(telemetry.names().isEmpty());
  // With an empty action the click must do nothing, so the count stays at 1.
  screen->setOnBack({});
  screen->backButton()->click();
  EXPECT_EQ(backs, 1);
}

TEST_F(ClassicCustomizeTest, FinishReportsTheMissingStepsAndListsThemInOrder) {
  struct Case {
    bool microphone;
    bool accessibility;
    bool practiced;
    QStringList missing;  // also the alert's lines, in the same order
  };
  // Permissions granted with the practice undone is not in this table: that case alone raises the
  // failure count and can lead to the restart offer, which has its own test.
  const Case cases[] = {
      {true, true, true, {}},
      {true, false, true, {"accessibility"}},
      {true, false, false, {"accessibility", "test"}},
      {false, true, true, {"microphone"}},
      {false, false, false, {"microphone", "accessibility", "test"}},
  };
  const QMap<QString, QString> lineOf = {{"microphone", QString::fromUtf8("• Microphone Access")},
                                         {"accessibility", QString::fromUtf8("• Accessibility Access")},
                                         {"test", kPracticeLine}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing.join(',').toStdString());
    // The cases share one fixture, so a completion from the previous case would otherwise still be
    // counted.
    completions = 0;
    open(c.microphone, c.accessibility);
    if (c.practiced) finishPractice();
    EXPECT_EQ(screen->canProceed(), c.missing.isEmpty());
    // Drops what opening the screen recorded, so the single finish event found below comes from
    // this click.
    telemetry.events.clear();
    screen->finishButton()->click();

    const auto finish = telemetry.named("onboarding_customize_finish_clicked");
    ASSERT_EQ(finish.size(), 1U);
    EXPECT_EQ(finish[0].value("result"), c.missing.isEmpty() ? "success" : "blocked");
    EXPECT_EQ(finish[0].value("missing_steps").toStringList(), c.missing);
    if (c.missing.isEmpty()) {
      EXPECT_EQ(completions, 1);
      EXPECT_EQ(alert(), nullptr);
      // A successful finish puts up no alert, so the checks below do not apply.
      continue;
    }
    EXPECT_EQ(completions, 0);
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Setup Incomplete");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(buttonTitles(box), QStringList{"OK"});
    QStringList lines;
    // For example, accessibility and test give "• Accessibility Access" followed by the practice
    // line, matching the order sent in missing_steps.
    for (const QString& step : c.missing) lines << lineOf.value(step);
    EXPECT_EQ(bullets(box), lines);
    // Pins the text up to the support sentence; whatever follows that is left open.
    EXPECT_TRUE(box->informativeText().startsWith(
        "Please complete these steps to make sure Zoved is setup for you:\n\n" + lines.join('\n') +
        "\n\nIf you are stuck or something is not working, please reach out to support using the box below."));
    EXPECT_EQ(screen->dictationOnlyFailCount(), 0) << "a missing permission is not a failed practice";
    // Closed before the next case replaces the screen that put it up.
    box->close();
  }
}

TEST_F(ClassicCustomizeTest, APracticeThatKeepsFailingIsOfferedARestart) {
  open(true, true);
  // Both permissions are granted, so the practice is the only step left. The first such Finish
  // counts 1 and still shows the ordinary list.
  screen->finishButton()->click();
  QMessageBox* first = alert();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), "Setup Incomplete");
  EXPECT_EQ(bullets(first), QStringList{kPracticeLine});
  EXPECT_EQ(screen->dictationOnlyFailCount(), 1);
  first->close();

  // From the second failure on, the restart is offered instead: the count is 2 on the first pass
  // and 3 on the second.
  for (int attempt = 2; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    screen->finishButton()->click();
    QMessageBox* offer = alert();
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text(), "Dictation not working?");
    EXPECT_EQ(offer->icon(), QMessageBox::Information);
    EXPECT_TRUE(offer->informativeText().endsWith("Would you like to restart Zoved? It only takes a moment."));
    EXPECT_EQ(screen->dictationOnlyFailCount(), attempt);
    // "Keep Trying" changes nothing, so the next Finish offers it again.
    button(offer, "Keep Trying")->click();
    TestEnvironment::processEvents();
    EXPECT_EQ(alert(), nullptr);
    // The count goes up on Finish, not on the answer to the offer.
    EXPECT_EQ(screen->dictationOnlyFailCount(), attempt);
  }
  // Declining sends no relaunch event and does not mark onboarding as completed.
  EXPECT_TRUE(telemetry.named("app_relaunch_attempt").empty());
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(UserSessionManager::shared().hasCompletedOnboarding());
}

TEST_F(ClassicCustomizeTest, RestartingStartsThisProgramAgainOnceThisProcessHasExited) {
  open(true, true);
  RecordingProgram target;
  // Stands in for this process: the restart waits for it to end.
  QProcess stand;
  // Sleeps far longer than the test waits, so it ends only when killed below.
  stand.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(stand.waitForStarted());
  // Holds what the screen asked for, because the hook passes different values on to the real
  // relaunch.
  struct Asked {
    pid_t pid = 0;
    QString program;
    QStringList arguments;
  } asked;
  screen->startRelaunch = [&](pid_t pid, const QString& program, const QStringList& arguments) {
    asked = {pid, program, arguments};
    // Watching the screen's own pid would mean waiting for the test program to exit. The real
    // launcher is given the sleeping process and the recording script instead, with the two file
    // paths as its arguments.
    return Relaunch::startAfterExit(static_cast<pid_t>(stand.processId()), target.program(),
                                    {target.output(), target.exitMarker()});
  };

  // The first Finish brings the plain list and the second the restart offer, so two failed tries
  // are needed to reach the button.
  screen->finishButton()->click();
  alert()->close();
  screen->finishButton()->click();
  ASSERT_NE(alert(), nullptr);
  button(alert(), "Restart Zoved")->click();

  // The same program, from /proc/self/exe, after this very process.
  EXPECT_EQ(asked.pid, getpid());
  // Both sides are resolved through links, so it does not matter whether the screen passes the
  // link or the real path.
  EXPECT_EQ(QFileInfo(asked.program).canonicalFilePath(), QFileInfo("/proc/self/exe").canonicalFilePath());
  EXPECT_TRUE(asked.arguments.isEmpty());
  const auto attempts = telemetry.named("app_relaunch_attempt");
  ASSERT_EQ(attempts.size(), 1U);
  // attempt_count is the number of practice-only failures so far, here the two Finish clicks
  // above.
  EXPECT_EQ(attempts[0], (QVariantMap{{"reason", "dictation_test_failed_onboarding"}, {"attempt_count", 2}}));
  // Choosing to restart also marks onboarding as completed, although the practice never was.
  EXPECT_TRUE(UserSessionManager::shared().hasCompletedOnboarding());
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.relaunch_pending"), true);
  EXPECT_TRUE(telemetry.named("app_relaunch_failed").empty());
  // The application ends once the attempt has gone out.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return terminations == 1; }));

  // Nothing runs while the watched process lives; once it ends, the program.
  TestEnvironment::waitUntil([] { return false; }, 300ms);
  // An early start would have had the 300 ms wait above to write its output.
  EXPECT_FALSE(QFileInfo::exists(target.output()));
  // The marker is written before the kill, so a program started after the process ended must find
  // it, while one started too soon reports before-exit. The temporary QFile closes at once and
  // leaves an empty file.
  QFile(target.exitMarker()).open(QIODevice::WriteOnly);
  stand.kill();
  // Also collects the child's exit status. Until then a killed child lingers as a zombie and its
  // pid still exists.
  ASSERT_TRUE(stand.waitForFinished(5000));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return QFileInfo::exists(target.output()); }));
  QFile ran(target.output());
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  // Trimmed because echo ends the line with a newline.
  EXPECT_EQ(ran.readAll().trimmed(), "after-exit");
  EXPECT_EQ(terminations, 1);
}

TEST_F(ClassicCustomizeTest, ARestartThatCannotStartKeepsTheScreenAndClearsTheMark) {
  open(true, true);
  // Passes the real pid on but names a program that does not exist, so the launcher returns an
  // error and nothing is left waiting for the tests to end.
  screen->startRelaunch = [](pid_t pid, const QString&, const QStringList& arguments) {
    return Relaunch::startAfterExit(pid, QDir::temp().filePath("no such program here"), arguments);
  };
  screen->finishButton()->click();
  alert()->close();
  screen->finishButton()->click();
  button(alert(), "Restart Zoved")->click();

  // The attempt is recorded before the launch is tried, so a failure is always preceded by its
  // attempt.
  EXPECT_EQ(telemetry.order({"app_relaunch_attempt", "app_relaunch_failed"}),
            (QStringList{"app_relaunch_attempt", "app_relaunch_failed"}));
  const auto failed = telemetry.named("app_relaunch_failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_FALSE(failed[0].value("error").toString().isEmpty());
  // The pending mark is withdrawn both in the stored defaults and in OnboardingSettings, while the
  // completed mark stays set.
  EXPECT_EQ(UserDefaults::standard().storedBool("zoved.relaunch_pending"), false);
  EXPECT_FALSE(OnboardingSettings::shared().relaunchPending());
  EXPECT_TRUE(UserSessionManager::shared().hasCompletedOnboarding());
  // Moves the clock on, so that a quit left scheduled by the failed restart would come due and be
  // counted.
  clock.advance(5s);
  TestEnvironment::processEvents();
  EXPECT_EQ(terminations, 0);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_EQ(completions, 0);
}

TEST_F(ClassicCustomizeTest, TheBannerFollowsTheModelAndOffersTheDefaultAfterAFailure) {
  open(true, true);
  int fallbacks = 0;
  screen->onFallbackModelSelected = [&] { ++fallbacks; };
  // Measures from the bottom edge of the widget above to the top of the card. Both points are
  // mapped to the screen because the widgets may have different parents: a bottom edge at 100 and
  // a card top at 116 give 16.
  const auto gap = [&](QWidget* above) {
    return screen->cardView()->mapTo(screen.get(), QPoint(0, 0)).y() -
           above->mapTo(screen.get(), QPoint(0, above->height())).y();
  };

  // No model on disk: the blue downloading banner, the card under it.
  ASSERT_FALSE(ModelManager::shared().isModelAvailable(ModelManager::readSelectedModelId()));
  screen->willAppear();
  TestEnvironment::processEvents();
  EXPECT_EQ(telemetry.named("onboarding_customize_view_loaded").size(), 1U);
  EXPECT_TRUE(screen->modelStatusBanner()->isVisible());
  EXPECT_EQ(screen->modelStatusLabel()->text(), "Downloading speech model... Please wait.");
  EXPECT_FALSE(screen->modelStatusButton()->isVisible());
  EXPECT_TRUE(screen->cardFollowsBanner());
  // The card sits 16 below the banner while that shows, and 36 below the title once it is hidden.
  EXPECT_EQ(gap(screen->modelStatusBanner()), 16);

  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The notice alone switches the banner to its failed state; no download runs here.
  center.post(NotificationName::modelDownloadFailed);
  TestEnvironment::processEvents();
  EXPECT_EQ(screen->modelStatusLabel()->text(), "Model download failed.");
  EXPECT_TRUE(screen->modelStatusButton()->isVisible());

  center.post(NotificationName::modelDownloadCompleted);
  TestEnvironment::processEvents();
  EXPECT_FALSE(screen->modelStatusBanner()->isVisible());
  EXPECT_FALSE(screen->cardFollowsBanner());
  EXPECT_EQ(gap(screen->titleLabel()), 36);

  // Failed again, the user takes the default model.
  center.post(NotificationName::modelDownloadFailed);
  TestEnvironment::processEvents();
  telemetry.events.clear();
  screen->modelStatusButton()->click();
  const QString fallback = ModelManager::config().defaults.fallbackModel;
  // The selection changes with the click and the banner goes at once, without waiting for the
  // default model to arrive.
  EXPECT_EQ(ModelManager::readSelectedModelId(), fallback);
  EXPECT_FALSE(screen->modelStatusBanner()->isVisible());
  EXPECT_EQ(fallbacks, 1);
  EXPECT_EQ(telemetry.named("model_fallback_selected"),
            (std::vector<QVariantMap>{
                {{"fallback_model_id", fallback}, {"reason", "download_failed"}, {"screen", "customize"}}}));

  // Shown again with the model present: no banner.
  ModelManager::shared().setSelectedModelId(fallback);
  QDir().mkpath(ModelManager::modelsDirectory());
  QFile model(QDir(ModelManager::modelsDirectory()).filePath(ModelManager::filename(fallback)));
  ASSERT_TRUE(model.open(QIODevice::WriteOnly));
  // The contents do not matter to this check; a file under the expected name is enough for the
  // model to count as present.
  model.write("model");
  model.close();
  center.post(NotificationName::modelDownloadFailed);
  TestEnvironment::processEvents();
  // Comes after another failure notice, so a banner left over from that would still be visible if
  // willAppear did not look at the disk again.
  screen->willAppear();
  TestEnvironment::processEvents();
  EXPECT_FALSE(screen->modelStatusBanner()->isVisible());
  EXPECT_EQ(gap(screen->titleLabel()), 36);
}

TEST_F(ClassicCustomizeTest, TheMicrophoneWaitsForTheModelAndIsAskedOnlyWhenMissing) {
  open(false, false);
  bool ready = false;
  // Replaces the real readiness check, so the test decides when the model counts as loaded.
  screen->isModelReady = [&] { return ready; };

  // Calls the row's action directly, as a click on its button would.
  screen->micPermissionRow()->onAction();
  QMessageBox* box = alert();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Speech Model Not Ready");
  // Checks the number and the titles but not the order of the buttons.
  EXPECT_EQ(buttonTitles(box).size(), 2);
  EXPECT_TRUE(buttonTitles(box).contains("Wait"));
  EXPECT_TRUE(telemetry.named("microphone_permission_request_clicked").empty());
  // "Use Default Model" there switches like the banner's button.
  button(box, "Use Default Model")->click();
  TestEnvironment::processEvents();
  EXPECT_EQ(ModelManager::readSelectedModelId(), ModelManager::config().defaults.fallbackModel);
  EXPECT_EQ(telemetry.named("model_fallback_selected").size(), 1U);
  // The request reaches the system panel with a delay, so its absence means something only after a
  // wait.
  TestEnvironment::waitUntil([] { return false; }, 200ms);
  EXPECT_TRUE(permissions->panels->isEmpty()) << "the microphone was not asked for";

  // Choosing the default model did not make it ready; the flag does, and only then does the same
  // action ask for the microphone.
  ready = true;
  screen->micPermissionRow()->onAction();
  EXPECT_EQ(telemetry.named("microphone_permission_request_clicked").size(), 1U);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return permissions->panels->contains("sound"); }, 3s));

  // Accessibility is asked whatever its state.
  screen->axPermissionRow()->onAction();
  EXPECT_EQ(telemetry.named("accessibility_permission_request_clicked").size(), 1U);
}

TEST_F(ClassicCustomizeTest, AGrantedMicrophoneMakesItsButtonDoNothing) {
  open(true, false);
  // The action is run directly even though access is already granted; it must neither record a
  // request nor put up an alert.
  screen->micPermissionRow()->onAction();
  TestEnvironment::processEvents();
  EXPECT_TRUE(telemetry.named("microphone_permission_request_clicked").empty());
  EXPECT_EQ(alert(), nullptr);
}

TEST_F(ClassicCustomizeTest, PermissionRowsFollowTheService) {
  open(false, true);
  EXPECT_FALSE(screen->micPermissionRow()->isGranted);
  EXPECT_TRUE(screen->axPermissionRow()->isGranted);

  permissions->coordinator.startPolling();
  permissions->probe->setMicrophone(true);
  permissions->probe->setAccessibility(false);
  // Read after the new values are set, so a higher count proves that the probe was asked again
  // with those values in place.
  const int before = permissions->probe->reads();
  // Polling runs on the manual clock, and one second is enough to bring the next poll.
  clock.advance(1s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return permissions->probe->reads() > before; }));
  // A separate wait, because the rows change some time after the probe has been read.
  EXPECT_TRUE(TestEnvironment::waitUntil(
      [&] { return screen->micPermissionRow()->isGranted && !screen->axPermissionRow()->isGranted; }));
  EXPECT_FALSE(screen->canProceed());
}

TEST_F(ClassicCustomizeTest, KeyRowsShowTheBindingsAndAChangeClosesTheCaptureWindow) {
  open(true, true);
  // Nothing stored: the bound push-to-talk key in words, the default toggle.
  EXPECT_EQ(screen->hotkeyRow()->actionButton()->text(), "Change (" + KeyDisplayName::pushToTalkKeyName() + ")");
  EXPECT_EQ(screen->stickyKeyRow()->actionButton()->text(),
            "Change (" + KeyListener::defaultStickyKeyDescription + ")");

  screen->hotkeyRow()->onAction();
  EXPECT_EQ(telemetry.named("hotkey_change_dialog_opened").size(), 1U);
  const auto windows = screen->presentedKeyWindows();
  ASSERT_EQ(windows.size(), 1U);
  // Becomes null if the dialog is deleted, so the check after closing never touches a dead window.
  QPointer<QDialog> window = windows[0];
  EXPECT_NE(window->findChild<KeyBindingSettingsViewController*>(), nullptr);

  // Only the descriptions are written. The rows pick them up when the notice arrives, not when the
  // defaults change.
  UserDefaults::standard().setString("zoved.customKeyDescription", "Right Alt");
  UserDefaults::standard().setString("zoved.stickyKeyDescription", "Ctrl + J");
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  TestEnvironment::processEvents();
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  EXPECT_EQ(screen->hotkeyRow()->actionButton()->text(), "Change (Right Alt)");
  EXPECT_EQ(screen->stickyKeyRow()->actionButton()->text(), "Change (Ctrl + J)");

  screen->stickyKeyRow()->onAction();
  EXPECT_EQ(telemetry.named("sticky_key_change_dialog_opened").size(), 1U);
  // Exactly one window: the one closed by the earlier change is no longer in the list.
  ASSERT_EQ(screen->presentedKeyWindows().size(), 1U);
  EXPECT_NE(screen->presentedKeyWindows()[0]->findChild<StickyKeySettingsViewController*>(), nullptr);
  NotificationCenter::defaultCenter().post(NotificationName::keyBindingDidChange);
  TestEnvironment::processEvents();
  EXPECT_TRUE(screen->presentedKeyWindows().empty());
}

TEST_F(ClassicCustomizeTest, ThePracticeBoxFollowsTheDictationController) {
  open(true, true);
  TestDictationView* practice = screen->testDictationView();
  EXPECT_EQ(practice->instructionLabel()->text(), "Starting speech engine...");
  EXPECT_FALSE(practice->outputTextView()->isEnabled());

  // A controller that has not loaded its engine yet.
  auto controller = std::make_unique<DictationApp>();
  // Building the controller is enough to make it the shared one, still in its loading state.
  ASSERT_EQ(Dictation::shared()->appState(), AppState::loading);
  // Posted by hand to make the box read the controller's state again.
  NotificationCenter::defaultCenter().post(NotificationName::dictationAppStateChanged);
  TestEnvironment::processEvents();
  EXPECT_EQ(practice->instructionLabel()->text(), "Initializing speech engine...");
  EXPECT_FALSE(practice->outputTextView()->isEnabled());

  // Gone again: shown afresh, the box waits for one.
  controller.reset();
  // No notice is sent after the controller goes, so it is willAppear that makes the box look
  // again, and it does so before returning.
  screen->willAppear();
  EXPECT_EQ(practice->instructionLabel()->text(), "Starting speech engine...");
}

TEST_F(ClassicCustomizeTest, TheSmartFormattingCardReportsFromOnboarding) {
  open(true, true);
  screen->smartFormattingRow()->checkbox()->click();
  const auto toggles = telemetry.named("smart_formatting_toggle");
  ASSERT_EQ(toggles.size(), 1U);
  // The source tells this toggle apart from one made elsewhere in the app.
  EXPECT_EQ(toggles[0].value("source"), "onboarding");
}

TEST_F(ClassicCustomizeTest, ReturnFinishes) {
  open(true, true);
  // Without the practice, Return would bring up the alert instead of completing.
  finishPractice();
  screen->setFocus();
  QTest::keyClick(screen.get(), Qt::Key_Return);
  EXPECT_EQ(completions, 1);
}

TEST_F(ClassicCustomizeTest, AScreenThatIsGoneIgnoresLateNoticesAndClicks) {
  open(true, true);
  // A copy, because the row and the action it holds are destroyed with the screen.
  const auto keyAction = screen->hotkeyRow()->onAction;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Queued for the main queue, delivered after the screen went.
  center.post(NotificationName::modelDownloadFailed);
  center.post(NotificationName::permissionStateChanged);
  // Destroys the screen while both notices are still queued, so processEvents delivers them with
  // no screen left to receive them.
  screen.reset();
  TestEnvironment::processEvents();
  // The copied action must notice that its screen is gone: it opens no window and records no
  // event.
  keyAction();
  EXPECT_TRUE(telemetry.named("hotkey_change_dialog_opened").empty());
}
