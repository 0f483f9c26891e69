/*
 * Drives the shared meeting controller from start to finished item and checks its state, database
 * rows, log lines, telemetry and notices. Scripted recorders, a scripted live coordinator, a
 * recording presenter and a counting sleep delay stand in for its surroundings; some tests use the
 * real sound server, small mounted volumes or a mocked logind instead. A test starts a meeting,
 * writes track files under its id where the mix needs them, and stops it. State changes at once,
 * while rows and mixes follow through the event loop, so tests wait for those. Most time limits
 * run on a manual clock.
 */
#include "meetings/record/meeting_session_controller.h"

#include "core/dmg_screen_gate.h"
#include "core/meeting_session_flags.h"
#include "core/notification_names.h"
#include "core/uuid_text.h"
#include "meetings/config/meet_config_store.h"
#include "core/error_message_catalog.h"
#include "meetings/record/meet_audio_janitor.h"
#include "meetings/record/meet_disk_usage.h"
#include "meetings/record/meet_live_coordinating.h"
#include "meetings/record/meet_session_presenter.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/service/meet_balance.h"
#include "meetings/service/meet_network_watcher.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/service/meet_ticket.h"
#include "meetings/service/meet_transcription_api.h"
#include "meetings/service/meet_upload_queue.h"
#include "messaging/notifications/notification_manager.h"
#include "meetings/store/meet_free_space.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_database.h"
#include "meetings/store/meeting_store.h"
#include "platform/desktop/session_events.h"
#include "platform/base/shared_instances.h"
#include "platform/desktop/sleep_delay.h"
#include "audio/sound_manager.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/manual_clock.h"
#include "tests/support/mock_logind.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_network_path.h"
#include "tests/support/test_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <thread>

using namespace std::chrono_literals;
using namespace track_test;

namespace {

// What the controller asked of the windows.
class RecordingPresenter : public MeetSessionPresenter {
 public:
  // Holds the arguments of one showError() call, so that a test can check the text, the display
  // time and the sound together.
  struct Toast {
    QString text;
    double autoDismissAfter = 0;
    bool playSound = false;
  };

  void showError(const QString& message, double autoDismissAfter, bool playSound) override {
    toasts.push_back({message, autoDismissAfter, playSound});
  }
  void showAlert(const QString& message, const QString& informativeText) override {
    alerts.emplace_back(message, informativeText);
  }
  bool isMicrophoneAuthorized() override { return microphoneAuthorized; }
  // Counts the request and refuses it on the spot, so a start that lacks the microphone ends here
  // and the count shows that the user was asked.
  void requestMicrophonePermission(std::function<void(bool)> completion) override {
    ++microphoneRequests;
    completion(false);
  }
  void requestSystemAudioPermission(std::function<void(bool)> completion) override {
    ++systemAudioRequests;
    // The hook runs between the request and the answer, which is where a test can bring the sound
    // server back. The completion then runs inside this call, so whatever the controller does
    // directly on a granted answer happens before the request returns.
    if (beforeSystemAudioAnswer) beforeSystemAudioAnswer();
    completion(systemAudioAnswer);
  }
  void openMeetingsTab(std::optional<QUuid> itemID) override { openedTabs.push_back(itemID); }

  // With these two defaults the presenter puts nothing in the way of a start; a test that wants a
  // refusal changes them.
  bool microphoneAuthorized = true;
  bool systemAudioAnswer = true;
  std::function<void()> beforeSystemAudioAnswer;
  int microphoneRequests = 0;
  int systemAudioRequests = 0;
  std::vector<Toast> toasts;
  std::vector<std::pair<QString, QString>> alerts;
  std::vector<std::optional<QUuid>> openedTabs;
};

// A track recorder that does what the test says and writes nothing.
struct TrackScript {
  // A script outlives the recorders made from it. Its counters therefore add up over the meetings
  // of a test unless the test puts a new script in place.
  bool failStart = false;
  bool stopHangs = false;
  // In order: file, seconds, bytes, dropouts and whether the track ended cleanly. The file stays
  // empty here because stop() fills in the path that the recorder was started with.
  TrackResult result{{}, 2.0, 32000, 0, true};
  int starts = 0;
  int stops = 0;
  int terminations = 0;
  // How long finishing the file takes once terminating begins (a writer
  // that is slow to close, up to its whole termination wait).
  std::chrono::milliseconds finishingTakes{0};
  // The two tracks can share one list, which then shows the order of steps across both. Null when
  // a test does not ask for the order.
  std::shared_ptr<QStringList> journal;
  // What a hanging stop waits on. It is started only when such a stop begins, and release()
  // finishes it.
  QPromise<void> never;
  bool hanging = false;
  bool over = false;  // the test has ended: a stop no longer hangs

  // Lets a hanging stop return at last, so nothing of it outlives the test.
  // A stop that only comes now (its row's write ran late) must not hang
  // either: its coroutine and this script would keep each other for good.
  void release() {
    over = true;
    // The exchange makes a second release harmless: only a stop that is really waiting gets
    // finished, and just once. That is needed because a script used for several rounds stands in
    // the fixture's list more than once.
    if (std::exchange(hanging, false)) never.finish();
  }
};

// One object is made for each recording, with its own path and finishing time; the counts and the
// behaviour come from the shared script.
class ScriptedTrack : public TrackRecording {
 public:
  ScriptedTrack(QString kind, std::shared_ptr<TrackScript> script) : kind_(std::move(kind)), script_(std::move(script)) {}

  std::expected<void, TrackError> start(QString path, std::chrono::milliseconds) override {
    // Counted and noted before the refusal, so a failed start still shows in the journal as an
    // attempt.
    ++script_->starts;
    if (script_->journal) *script_->journal << kind_ + QStringLiteral(" start");
    if (script_->failStart) return std::unexpected(TrackError{QStringLiteral("Scripted"), -1, QStringLiteral("refused")});
    path_ = std::move(path);
    return {};
  }
  QCoro::Task<TrackResult> stop() override {
    // Counted before the coroutine can suspend, so a test can wait for this number to know that a
    // hanging stop has begun.
    ++script_->stops;
    // Both flags matter: the script must ask for a hang and the test must still be running.
    // Otherwise a late stop would wait on a promise that nobody finishes any more.
    if (script_->stopHangs && !script_->over) {
      script_->hanging = true;
      script_->never.start();
      // Kept as a local of the coroutine, so the future lives in its frame for as long as it is
      // suspended.
      QFuture<void> never = script_->never.future();
      co_await never;
    }
    // A copy, because the script's result serves the next recording too and must not keep this
    // one's path.
    TrackResult result = script_->result;
    result.fileURL = path_;
    co_return result;
  }
  std::optional<std::chrono::milliseconds> lastSoundAt() const override { return std::nullopt; }
  // Waits out the whole finishing time with no deadline, unlike the pair of beginTerminating() and
  // awaitTerminated().
  void terminateNow() override {
    beginTerminating();
    std::this_thread::sleep_until(finishedAt_);
  }
  // Only notes when the file would be finished and returns at once. Two tracks begun one after the
  // other therefore finish side by side: 5 s each take about 5 s together, not 10 s.
  void beginTerminating() override {
    ++script_->terminations;
    if (script_->journal) *script_->journal << kind_ + QStringLiteral(" terminated");
    finishedAt_ = std::chrono::steady_clock::now() + script_->finishingTakes;
  }
  // As a real writer does: the file is left to its fragments at the deadline.
  void awaitTerminated(std::chrono::steady_clock::time_point deadline) override {
    // Returns at whichever comes first. A file that needs 5 s with a deadline 4 s away gives up
    // after 4 s; one that is finished already returns at once.
    std::this_thread::sleep_until(std::min(finishedAt_, deadline));
  }

 private:
  QString kind_;
  std::shared_ptr<TrackScript> script_;
  QString path_;
  // Set by beginTerminating(). Until then it is the clock's epoch, so waiting for it ends
  // immediately.
  std::chrono::steady_clock::time_point finishedAt_;
};

// The live road as far as the controller drives it.
class ScriptedLive : public MeetLiveCoordinating {
 public:
  struct Ending {
    QUuid itemID;
    double endSeconds = 0;
    QDateTime callEndedAt;
  };

  // Keeps both callbacks, so a test can fire the acceptance or the limit when it likes, even after
  // the meeting they were given for has ended.
  void begin(const MeetItem& item, std::chrono::milliseconds, std::function<void()> accepted,
             std::function<void()> limitReached) override {
    begun.push_back(item.id);
    onAccepted = std::move(accepted);
    onLimitReached = std::move(limitReached);
  }
  // One answer for whatever item is asked about: it decides whether a stopped meeting goes to
  // end() or to dropForClassic().
  bool willFinishLive(const QUuid&) const override { return finishesLive; }
  // Completes without suspending and changes no row, so an item ended here keeps the status that
  // the controller gave it.
  QCoro::Task<> end(QUuid itemID, double endSeconds, QDateTime callEndedAt) override {
    endings.push_back({itemID, endSeconds, callEndedAt});
    co_return;
  }
  void dropForClassic(const QUuid& itemID) override { dropped.push_back(itemID); }
  void park(const QUuid& itemID) override { parked.push_back(itemID); }
  void resumeAtLaunch() override {}
  void forget(const QUuid&) override {}
  void retrySummary(const QUuid&) override {}
  void resendPartial(const QUuid&) override {}

  bool finishesLive = false;
  std::vector<QUuid> begun;
  std::vector<QUuid> dropped;
  std::vector<QUuid> parked;
  std::vector<Ending> endings;
  std::function<void()> onAccepted;
  std::function<void()> onLimitReached;
};

// Counts the sleep delays held now; each grants `granted`.
class CountingSleepDelay : public SleepDelay {
 public:
  // The count is shared with the fixture, so it can still be read after another delay object has
  // replaced this one.
  explicit CountingSleepDelay(std::shared_ptr<int> held, std::chrono::milliseconds granted = defaultGrantedDelay)
      : held_(std::move(held)), granted_(granted) {}
  std::unique_ptr<Token> hold(const QString&) override { return std::make_unique<Held>(held_, granted_); }

 private:
  struct Held : Token {
    Held(std::shared_ptr<int> held, std::chrono::milliseconds granted) : held(std::move(held)), granted(granted) {
      // The parameter has the member's name and was moved from in the initializer, so a bare
      // "held" would be a null pointer here. "this->" reaches the member.
      ++*this->held;
    }
    // The count drops when the token is destroyed, so a value of 0 means that no delay is being
    // held any more.
    ~Held() override { --*held; }
    std::chrono::milliseconds grantedDelay() const override { return granted; }
    std::shared_ptr<int> held;
    std::chrono::milliseconds granted;
  };
  std::shared_ptr<int> held_;
  std::chrono::milliseconds granted_;
};

// Our own playback streams on the test server: the controller's sounds.
int ownSinkInputs() {
  const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  // Counts this process's id in the server's listing. When pactl gives no answer the result is -1
  // rather than 0, so a failed query is not taken for silence.
  return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
}

// Looks again after each 100 ms pause; the tones that the sound test installs last 0.2 s. Any
// count but 0 fails, including the -1 of a failed query.
bool noSoundFor(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (ownSinkInputs() != 0) return false;
    QThread::msleep(100);
  }
  return true;
}

// The meeting configuration of these tests, laid over the built-in one in
// the test's own resources (the built-in document is not bounded the way a
// served one is, so it can hold a 0.5 s notice and a 0 s stop wait).
void useSessionConfig(const TestService& service, const QJsonObject& changes) {
  // Works on the file in place, so a second call in the same test lies over the result of the
  // first. Tests that change one value start from sessionConfig() again and pass the whole set.
  const QString path = TestEnvironment::resourcesDir() + QStringLiteral("/MeetConfigDefaults.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  for (auto section = changes.begin(); section != changes.end(); ++section) {
    // Merged key by key: keys of the section that the test does not name keep their value from the
    // file, and a section that the file lacks starts empty.
    QJsonObject merged = document.value(section.key()).toObject();
    const QJsonObject values = section.value().toObject();
    for (auto value = values.begin(); value != values.end(); ++value) merged.insert(value.key(), value.value());
    // QJsonObject is a value type, so the merged section is a copy and has to be put back into the
    // document.
    document.insert(section.key(), merged);
  }
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(QJsonDocument(document).toJson());
  file.close();
  // The document handed to the service is empty and brings no values of its own. The check that
  // follows makes sure that the store has taken up the switched-on feature before a test relies on
  // it.
  useMeetConfig(service, "{}");
  ASSERT_TRUE(MeetConfigStore::shared().current().feature.enabled);
}

// The tests' times and sizes follow from these numbers. A cap of 10 minutes with a warning 2
// minutes before warns at 8; the live limit of 20 moves that to 18. A start needs 500 MB free, a
// running recording is stopped under 200 MB, and that is checked every 30 s.
QJsonObject sessionConfig() {
  return QJsonObject{
      {"feature", QJsonObject{{"enabled", true}}},
      {"recording", QJsonObject{{"maxSessionMinutes", 10},
                                {"warnBeforeCapMinutes", 2},
                                {"stopWaitSeconds", 0},
                                {"fragmentSeconds", 1},
                                {"terminationWaitSeconds", 2},
                                {"autoStopAfterCallSeconds", 20},
                                {"autoStopSilenceMinutes", 0},
                                {"autoStopNoticeSeconds", 0.5}}},
      {"disk", QJsonObject{{"startFloorMb", 500}, {"stopFloorMb", 200}, {"checkIntervalSeconds", 30}}},
      {"liveUpload", QJsonObject{{"maxSessionMinutes", 20}, {"openPageOnStop", true}, {"openPageOnAutoStop", false}}},
      {"upload", QJsonObject{{"pollIntervalSeconds", 1}}},
  };
}

class MeetingSessionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MeetPathMirror::write(MeetPathState::unknown);
    service_ = std::make_unique<TestService>();
    // The configuration comes before the upload queue and the presenter, so nothing set up after
    // it meets the built-in values.
    useSessionConfig(*service_, sessionConfig());
    installUploadQueue();
    SleepDelay::setShared(std::make_unique<CountingSleepDelay>(sleepDelays_));
    controller().setPresenter(presenter_);
  }

  void TearDown() override {
    // First of all, because a stop that still hangs would keep the controller mixing and the wait
    // below would run into its 10 s limit.
    for (const auto& script : scripts_) script->release();
    // The stop goes on through the database and the finisher, which a few
    // passes of the loop do not see through on a loaded machine.
    TestEnvironment::waitUntil(
        [] { return controller().state().kind() != MeetingSessionState::Kind::mixing; }, std::chrono::seconds(10));
    TestEnvironment::processEvents();
    SleepDelay::setShared(nullptr);
    // Takes back a faked amount of free space, which would otherwise decide whether the next test
    // may start a meeting.
    MeetFreeSpace::setReaderForTesting({});
  }

  // One instance for the whole process, so what a test sets on it stays until it is set again.
  static MeetingSessionController& controller() { return MeetingSessionController::shared(); }

  // Both recorders from scripts instead of the audio server.
  void useScriptedTracks() {
    // The factories capture the scripts as they are now. A test that puts a new script into mic_
    // or system_ must call this again, or the controller keeps recording from the old one. Both
    // are listed for TearDown(), which releases their hanging stops.
    scripts_.push_back(mic_);
    scripts_.push_back(system_);
    controller().setRecorderFactories(
        [mic = mic_](const MeetConfigSnapshot::Recording&) { return std::make_shared<ScriptedTrack>("mic", mic); },
        [system = system_](const MeetConfigSnapshot::Recording&) {
          return std::make_shared<ScriptedTrack>("sys", system);
        });
  }

  // Real tracks where the scripted recorders would have written them.
  static void writeTracks(const QUuid& id, double seconds = 2) {
    // Needs the meeting's id, so it comes after the start, and it must come before the stop that
    // mixes the files. The different pitches keep the two tracks apart.
    const auto [mic, system] = MeetPaths::trackURLs(id);
    writeTrack(mic, tone(seconds, 0.3, 440));
    writeTrack(system, tone(seconds, 0.3, 1000));
  }

  void start(const QString& source = QStringLiteral("meetings_tab_start"),
             std::optional<QString> callApp = std::nullopt) {
    controller().startMeeting(std::nullopt, source, std::move(callApp));
  }

  // A null id when no meeting is active, so a test that goes on after a refused start compares
  // against a null id instead of reading an empty optional.
  QUuid activeID() const {
    const auto item = controller().activeItem();
    return item ? item->id : QUuid();
  }

  // Runs the event loop while it waits. Idle means that the session is over; the upload and the
  // transcription of its item may still be going on.
  static bool becomesIdle(std::chrono::milliseconds timeout = 30s) {
    return TestEnvironment::waitUntil(
        [] { return controller().state().kind() == MeetingSessionState::Kind::idle; }, timeout);
  }

  static std::optional<MeetItem> row(const QUuid& id) {
    const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
    // Two layers: the outer says whether the query worked, the inner whether the row exists. Both
    // failures come out as no row.
    return fetched ? *fetched : std::nullopt;
  }

  // At most 100 rows, and an empty list when the query fails, so tests that need a row wait until
  // one shows up.
  static QList<MeetItem> meetingRows() {
    const auto page = finished(MeetingDatabase::shared().fetchPage(MeetJobKind::meeting, 100));
    return page ? *page : QList<MeetItem>{};
  }

  std::unique_ptr<TestService> service_;
  std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
  std::shared_ptr<TrackScript> mic_ = std::make_shared<TrackScript>();
  std::shared_ptr<TrackScript> system_ = std::make_shared<TrackScript>();
  std::shared_ptr<int> sleepDelays_ = std::make_shared<int>(0);
  std::vector<std::shared_ptr<TrackScript>> scripts_;
  KeptTelemetry telemetry_;
};

}  // namespace

// ---- The whole road on the test session's audio server

TEST_F(MeetingSessionControllerTest, AMeetingIsRecordedMixedAndTranscribedFromBothTracks) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  LogCapture logs;
  // Every status the row passes through, read as each change is announced
  // (the first may come before the start returns: the insert can be that
  // quick). The test's only meeting is the one recorded.
  QList<MeetItemStatus> statuses;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Delivery on the posting thread reads the row at each announcement, before a later change can
  // overwrite a short-lived status. Announcements before the row exists are passed over, and a
  // status seen twice in a row is kept once.
  ObserverToken history(center, center.addObserver(NotificationName::meetingHistoryDidChange,
                                                   NotificationCenter::Delivery::PostingThread,
                                                   [&](const Notification&) {
                                                     const QList<MeetItem> items = meetingRows();
                                                     if (items.size() != 1) return;
                                                     const MeetItemStatus status = items.first().status;
                                                     if (statuses.isEmpty() || statuses.last() != status) {
                                                       statuses << status;
                                                     }
                                                   }));
  PostCounter stateChanges(NotificationName::meetingSessionStateChanged);

  // Started before the meeting and read after the stop returns, so it is an upper bound for what
  // the tracks can hold.
  QElapsedTimer recorded;
  recorded.start();
  start();
  ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  const QUuid id = activeID();
  EXPECT_TRUE(MeetingSessionController::isMeetingActive());
  EXPECT_TRUE(MeetingSessionController::isCapturingMeeting());
  // From its start the meeting is listed as protected, and one sleep delay is held for it.
  EXPECT_EQ(controller().protectedItems(), QSet<QUuid>{id});
  EXPECT_EQ(*sleepDelays_, 1);
  EXPECT_EQ(stateChanges.count, 1);
  // The controller is recording as soon as start() returns, but the row is inserted in the
  // background and has to be waited for.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));
  EXPECT_EQ(row(id)->status, MeetItemStatus::recording);
  EXPECT_TRUE(row(id)->title.startsWith(QStringLiteral("Meeting ")));
  EXPECT_TRUE(row(id)->diarize);

  // The condition is never true, so this simply runs the event loop for 3 s of real time while the
  // sound server records.
  TestEnvironment::waitUntil([] { return false; }, 3s);
  controller().stopMeeting(std::nullopt);
  const double wallSeconds = recorded.elapsed() / 1000.0;
  // The stop returns while the mix is still to come. The meeting stays active, but capturing has
  // ended and the sleep delay is given back already.
  EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::mixing);
  EXPECT_TRUE(MeetingSessionController::isMeetingActive());
  EXPECT_FALSE(MeetingSessionController::isCapturingMeeting());
  EXPECT_EQ(*sleepDelays_, 0);
  // A stop by the user opens the Meetings tab.
  ASSERT_EQ(presenter_->openedTabs.size(), 1u);
  // No item is named here. Compare the live road, where the user's stop opens the meeting's own
  // page.
  EXPECT_EQ(presenter_->openedTabs[0], std::nullopt);

  ASSERT_TRUE(becomesIdle());
  EXPECT_FALSE(MeetingSessionController::isMeetingActive());
  EXPECT_TRUE(controller().protectedItems().isEmpty());
  // The controller is idle before the transcript is there, so the finished status needs a wait of
  // its own.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id) && row(id)->status == MeetItemStatus::ready; }, 30s));
  TestEnvironment::processEvents();
  // In this order, whatever the upload passed through between them.
  qsizetype at = 0;
  for (const MeetItemStatus status :
       {MeetItemStatus::recording, MeetItemStatus::mixing, MeetItemStatus::queued, MeetItemStatus::ready}) {
    // Each search begins where the last hit was, so the statuses must come in this order while
    // others may lie between. In recording, mixing, queued, uploading, ready the hits are 0, 1, 2
    // and 4.
    at = statuses.indexOf(status, at);
    EXPECT_GE(at, 0) << rawValue(status).toStdString();
    // A miss has to end the loop: QList counts a negative start from the end, so the next search
    // would begin at the last element.
    if (at < 0) break;
  }

  const double merged = MeetingAudioMixer::measuredSeconds(MeetPaths::merged(id)).value_or(0);
  // One mix of the two tracks: about the time it recorded (a loaded machine
  // may stretch the 3 s wait), never the tracks laid end to end.
  EXPECT_GT(merged, 2.5);
  // Two tracks of about 3 s laid end to end would give about 6 s, well above a wall time of about
  // 3 s plus 1.
  EXPECT_LT(merged, wallSeconds + 1.0);
  const auto [micFile, systemFile] = MeetPaths::trackURLs(id);
  // Once the item is ready only the mix remains; the separate tracks have been deleted.
  EXPECT_FALSE(QFile::exists(micFile));
  EXPECT_FALSE(QFile::exists(systemFile));
  const QStringList mix = diagnostics(logs, QStringLiteral("MEET_MIX "));
  ASSERT_EQ(mix.size(), 1);
  EXPECT_TRUE(mix[0].contains(QStringLiteral(" mic=1 sys=1 "))) << mix[0].toStdString();

  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_START ")),
            QStringList{QStringLiteral("MEET_START id=%1 source=meetings_tab_start call_app=0").arg(upperUuidText(id))});
  const QStringList stops = diagnostics(logs, QStringLiteral("MEET_STOP "));
  ASSERT_EQ(stops.size(), 1);
  EXPECT_TRUE(stops[0].startsWith(QStringLiteral("MEET_STOP id=%1 reason=manual dur_s=").arg(upperUuidText(id))))
      << stops[0].toStdString();
  EXPECT_TRUE(stops[0].endsWith(QStringLiteral(" live=0"))) << stops[0].toStdString();
  EXPECT_TRUE(stops[0].contains(QStringLiteral(" clean=1 "))) << stops[0].toStdString();

  const auto started = telemetry_.of(EventType::meetingStarted);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].value("source"), QStringLiteral("meetings_tab_start"));
  EXPECT_EQ(telemetry_.of(EventType::meetingStopped).size(), 1u);
}

// ---- Bounded stop

TEST_F(MeetingSessionControllerTest, ATrackThatNeverClosesIsTakenFromDiskAfterTheWait) {
  // The wait is the configured one, and never under a second.
  for (const auto& [stopWait, limit] : {std::pair{0.0, 1000ms}, std::pair{3.0, 3000ms}}) {
    SCOPED_TRACE(stopWait);
    QJsonObject config = sessionConfig();
    QJsonObject recording = config.value("recording").toObject();
    recording.insert("stopWaitSeconds", stopWait);
    config.insert("recording", recording);
    useSessionConfig(*service_, config);
    // A new clock for each round, so the time spent waiting in the first does not count towards
    // the second.
    ManualClock& clock = installManualClock();
    // The microphone's script is new in each round because the old one still hangs and has counted
    // its stop. The system's script is reused and its count carries over, hence "at least 1" for
    // it below.
    mic_ = std::make_shared<TrackScript>();
    mic_->stopHangs = true;
    useScriptedTracks();
    LogCapture logs;

    start();
    const QUuid id = activeID();
    writeTracks(id);
    // Read before the stop, since the mix may remove the track afterwards.
    const qint64 micBytes = QFileInfo(MeetPaths::trackURLs(id).first).size();
    controller().stopMeeting(std::nullopt);
    // Time is moved only after both stops have been called, so the wait that is measured has
    // begun.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return mic_->stops == 1 && system_->stops >= 1; }));
    TestEnvironment::processEvents();

    // One millisecond short of the limit nothing may have happened; the next millisecond must
    // bring the timeout. The configured 0 s becomes 1000 ms, while 3 s stay 3000 ms.
    clock.advance(limit - 1ms);
    TestEnvironment::processEvents();
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_STOP_TIMEOUT")).isEmpty());
    EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::mixing);

    clock.advance(1ms);
    // Taken from disk once the file is measured, off the main thread.
    ASSERT_TRUE(
        TestEnvironment::waitUntil([&] { return !diagnostics(logs, QStringLiteral("MEET_STOP_TIMEOUT")).isEmpty(); }));
    // The 2 s and the byte count are those of the file from writeTracks(), not of the script's
    // result, whose 32000 bytes would have come from a stop that returned.
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_STOP_TIMEOUT")),
              QStringList{QStringLiteral("MEET_STOP_TIMEOUT kind=mic dur_s=2 bytes=%1").arg(micBytes)});
    ASSERT_TRUE(becomesIdle());
    const QStringList stops = diagnostics(logs, QStringLiteral("MEET_STOP "));
    ASSERT_EQ(stops.size(), 1);
    // The timed-out track counts as not clean, with no dropouts of its own.
    EXPECT_TRUE(stops[0].contains(QStringLiteral(" dur_s=2 dropouts=0 mic_b=%1 sys_b=32000 clean=0 ").arg(micBytes)))
        << stops[0].toStdString();
    const auto stored = row(id);
    ASSERT_TRUE(stored);
    // A recorder that does not answer costs the meeting nothing: the audio on disk is mixed as
    // usual.
    EXPECT_NE(stored->status, MeetItemStatus::failed);
    EXPECT_TRUE(QFile::exists(MeetPaths::merged(id)));
  }
}

// The logged length is that of the longer track, cut to whole seconds: 61.9 and 63.4 give 63.
// Dropouts are added, 2 + 1 = 3, bytes stay separate, and one track that is not clean makes the
// whole stop not clean.
TEST_F(MeetingSessionControllerTest, TheStopAddsUpBothTracks) {
  installManualClock();
  mic_->result = TrackResult{{}, 61.9, 5000, 2, true};
  system_->result = TrackResult{{}, 63.4, 7000, 1, false};
  useScriptedTracks();
  LogCapture logs;

  start();
  const QUuid id = activeID();
  controller().stopMeeting(std::nullopt);
  ASSERT_TRUE(becomesIdle());

  const QStringList stops = diagnostics(logs, QStringLiteral("MEET_STOP "));
  ASSERT_EQ(stops.size(), 1);
  EXPECT_TRUE(stops[0].startsWith(QStringLiteral("MEET_STOP id=%1 reason=manual dur_s=63 dropouts=3 mic_b=5000 "
                                                 "sys_b=7000 clean=0 stop_ms=")
                                      .arg(upperUuidText(id))))
      << stops[0].toStdString();
  const auto stopped = telemetry_.of(EventType::meetingStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].value("duration_s").toLongLong(), 63);
  EXPECT_EQ(stopped[0].value("dropouts").toInt(), 3);
  EXPECT_EQ(stopped[0].value("finished_clean"), false);
}

// ---- Refusals and failed starts

TEST_F(MeetingSessionControllerTest, ARefusedStartTellsWhyAndMakesNothing) {
  // The arrange step brings about the refusal, the check is what the controller must answer, and
  // the line is the log entry that names the reason.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    MeetingStartCheck check;
    QString refusedLine;
  };
  const std::vector<Case> cases = {
      {"no microphone access", [this] { presenter_->microphoneAuthorized = false; },
       MeetingStartCheck::needsMicPermission(), QStringLiteral("meet start refused: needsMicPermission")},
      {"low disk",
       [] {
         // One byte short of the floor: 499,999,999 bytes count as 499 whole megabytes, and the
         // start needs 500.
         MeetFreeSpace::setReaderForTesting([](const QString&) { return std::optional<qint64>(499'999'999); });
         MeetDiskUsage::publish(3, 45'600'000);
       },
       MeetingStartCheck::diskLow(499), QStringLiteral("meet start refused: diskLow(freeMegabytes: 499)")},
      // Last: the switch stays off for the rest of the test.
      {"feature off", [this] { useMeetConfig(*service_, MeetConfigDocuments::switches(false, false)); },
       MeetingStartCheck::featureDisabled(), QStringLiteral("meet start refused: featureDisabled")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new presenter goes in before arrange() runs. The first case takes the microphone away from
    // the current one, and the later cases need it back, with empty lists and counters.
    presenter_ = std::make_shared<RecordingPresenter>();
    controller().setPresenter(presenter_);
    c.arrange();
    LogCapture logs;
    PostCounter stateChanges(NotificationName::meetingSessionStateChanged);

    // Asking must have no effect of its own: the single toast, alert or permission request counted
    // below has to come from start(). In the last case the disk still reads as low, so the feature
    // switch must be asked before the disk.
    EXPECT_EQ(controller().canStartMeeting(), c.check);
    start();

    EXPECT_TRUE(logs.contains(c.refusedLine));
    EXPECT_EQ(controller().state(), MeetingSessionState::idle());
    EXPECT_EQ(stateChanges.count, 0);
    EXPECT_FALSE(SoundManager::shared().lastStartTime());
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_START")).isEmpty());
    // Each refusal speaks in its own way: the switched-off feature with an alert, the microphone
    // with a permission request, the low disk with a toast that also sounds.
    if (c.check == MeetingStartCheck::featureDisabled()) {
      ASSERT_EQ(presenter_->alerts.size(), 1u);
      EXPECT_EQ(presenter_->alerts[0].first, QStringLiteral("Meeting notes not available"));
      EXPECT_EQ(presenter_->alerts[0].second, QStringLiteral("This feature is not enabled for your account yet."));
    } else {
      EXPECT_TRUE(presenter_->alerts.empty());
    }
    EXPECT_EQ(presenter_->microphoneRequests, c.check == MeetingStartCheck::needsMicPermission() ? 1 : 0);
    if (c.check.kind() == MeetingStartCheck::Kind::diskLow) {
      ASSERT_EQ(presenter_->toasts.size(), 1u);
      EXPECT_EQ(presenter_->toasts[0].text,
                QString::fromUtf8("Not enough free space to record. Free up some space and try again. 3 failed "
                                  "recordings are using 45 MB — delete them in Meetings to get it back."));
      EXPECT_EQ(presenter_->toasts[0].autoDismissAfter, 6.0);
      EXPECT_TRUE(presenter_->toasts[0].playSound);
      EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_DISK_REFUSE")),
                QStringList{QStringLiteral("MEET_DISK_REFUSE free_mb=499 floor_mb=500 failed_n=3 failed_mb=45")});
      const auto refused = telemetry_.of(EventType::meetingDiskRefused);
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].value("free_mb").toLongLong(), 499);
      EXPECT_EQ(refused[0].value("failed_n").toLongLong(), 3);
    } else {
      EXPECT_TRUE(presenter_->toasts.empty());
    }
    // A refusal stores no row, unlike a start that fails while it sets up the recording, which
    // leaves a failed item.
    EXPECT_TRUE(meetingRows().isEmpty());
  }
}

TEST_F(MeetingSessionControllerTest, WhileTheMoveScreenIsUpAStartIsRefusedAndHandedToTheScreen) {
  QStringList blocked;
  DMGScreenGate::setBlockedActionHandler([&](const QString& source) { blocked << source; });
  DMGScreenGate::setBlockingActions(true);
  LogCapture logs;
  start();
  // The gate and its handler are global, so they are put back straight after the start, ahead of
  // the checks.
  DMGScreenGate::setBlockingActions(false);
  DMGScreenGate::setBlockedActionHandler({});

  // The screen is told "meeting", whatever source the start was given, and none of the usual
  // refusal messages appear beside it.
  EXPECT_EQ(blocked, QStringList{QStringLiteral("meeting")});
  EXPECT_EQ(controller().state(), MeetingSessionState::idle());
  EXPECT_FALSE(SoundManager::shared().lastStartTime());
  EXPECT_TRUE(presenter_->alerts.empty());
  EXPECT_TRUE(presenter_->toasts.empty());
  EXPECT_EQ(presenter_->microphoneRequests, 0);
  EXPECT_TRUE(meetingRows().isEmpty());
}

// The sentence about deleting depends on the size, not on the number: two failed recordings of
// 900,000 bytes do not bring it up, three of 45.6 million in the test above do.
TEST_F(MeetingSessionControllerTest, LowDiskWithoutFailedRecordingsToDeleteSaysOnlyTheFirstSentence) {
  MeetFreeSpace::setReaderForTesting([](const QString&) { return std::optional<qint64>(120'000'000); });
  MeetDiskUsage::publish(2, 900'000);  // under a megabyte: nothing worth deleting
  start();
  ASSERT_EQ(presenter_->toasts.size(), 1u);
  EXPECT_EQ(presenter_->toasts[0].text,
            QStringLiteral("Not enough free space to record. Free up some space and try again."));

  // A volume that cannot be read lets the start go ahead.
  MeetFreeSpace::setReaderForTesting([](const QString&) { return std::optional<qint64>(); });
  EXPECT_EQ(controller().canStartMeeting(), MeetingStartCheck::ok());
}

// The presenter grants the request in both rounds. What differs is whether the server is reachable
// when the controller tries again, so a granted answer alone must not be taken as success.
TEST_F(MeetingSessionControllerTest, AGrantedSystemAudioRequestStartsWithTheSameSourceElseSaysWhy) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  installManualClock();
  useScriptedTracks();
  for (const bool serverComesBack : {false, true}) {
    SCOPED_TRACE(serverComesBack);
    presenter_ = std::make_shared<RecordingPresenter>();
    controller().setPresenter(presenter_);
    // Without the sound server nothing of what this computer plays can be
    // heard: that is the missing permission here.
    auto unreachable = std::make_optional<ScopedEnv>("PULSE_SERVER", QByteArray("unix:/nonexistent/zoved-test"));
    // Dropping the changed variable inside the request makes the server reachable before the
    // answer arrives, so the repeated start finds it.
    if (serverComesBack) presenter_->beforeSystemAudioAnswer = [&] { unreachable.reset(); };
    LogCapture logs;

    controller().toggleMeeting(QStringLiteral("meeting_hotkey"));
    EXPECT_TRUE(logs.contains(QStringLiteral("meet start refused: needsSystemAudioPermission")));
    // One request even when the second attempt fails too: the retry must not ask again, or the two
    // would go round in a circle.
    EXPECT_EQ(presenter_->systemAudioRequests, 1);
    // Gives whatever the answer has queued its turn before the state is looked at.
    TestEnvironment::processEvents();

    if (serverComesBack) {
      // The repeated start keeps the source of the first, so the log names the hotkey and not the
      // permission request.
      ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
      EXPECT_TRUE(logs.contains(
          QStringLiteral("MEET_START id=%1 source=meeting_hotkey call_app=0").arg(upperUuidText(activeID()))));
      EXPECT_TRUE(presenter_->toasts.empty());
      controller().stopMeeting(std::nullopt);
      ASSERT_TRUE(becomesIdle());
    } else {
      EXPECT_EQ(controller().state(), MeetingSessionState::idle());
      EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_AUDIO_PERMISSION_REFUSE")),
                QStringList{QStringLiteral("MEET_AUDIO_PERMISSION_REFUSE source=meeting_hotkey")});
      ASSERT_EQ(presenter_->toasts.size(), 1u);
      EXPECT_EQ(presenter_->toasts[0].text,
                QStringLiteral("Zoved cannot reach the sound server to record the meeting. Check that PulseAudio or "
                               "PipeWire is running, then try again."));
      EXPECT_TRUE(presenter_->toasts[0].playSound);
    }
  }
}

TEST_F(MeetingSessionControllerTest, TheItemCarriesTheChosenTemplateElseTheDefaultOne) {
  installManualClock();
  useScriptedTracks();
  struct Case {
    std::optional<QString> asked;
    QString stored;
  };
  // The templates load in the background; before that the expected template could not be looked
  // up.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return !MeetTemplateStore::shared().templates().isEmpty(); }));
  // An unknown id falls back to the configured default; a chosen one is the
  // default from then on.
  for (const Case& c : {Case{QStringLiteral("no-such-template"), QStringLiteral("meeting-notes")},
                        Case{QStringLiteral("interview"), QStringLiteral("interview")},
                        Case{std::nullopt, QStringLiteral("interview")}}) {
    SCOPED_TRACE(c.asked.value_or("none").toStdString());
    // The check below reads the first start event, which must be the one of this round.
    telemetry_.events.clear();
    controller().startMeeting(c.asked, QStringLiteral("meetings_tab_start"), std::nullopt);
    // Taken straight after the start from the controller itself, so it does not depend on the row
    // having been written. The rounds build on each other: the last one names no template and gets
    // the choice of the second.
    const MeetItem item = *controller().activeItem();
    EXPECT_EQ(item.promptID, c.stored);
    EXPECT_EQ(item.promptName, MeetTemplateStore::shared().templateWithID(c.stored)->name);
    EXPECT_TRUE(item.promptText && !item.promptText->isEmpty());
    EXPECT_EQ(telemetry_.of(EventType::meetingStarted)[0].value("template"), c.stored);
    controller().stopMeeting(std::nullopt);
    ASSERT_TRUE(becomesIdle());
  }
}

TEST_F(MeetingSessionControllerTest, AStartThatCannotCaptureStoresAFailedItemAndStaysIdle) {
  // The flags say what goes wrong; the journal lists the recorder steps that may have happened by
  // then.
  struct Case {
    const char* name;
    bool blockFolder = false;
    bool micFails = false;
    bool systemFails = false;
    QStringList journal;
  };
  const std::vector<Case> cases = {
      {"no session folder", true, false, false, {}},
      {"microphone refuses", false, true, false, {"mic start"}},
      // The running microphone ends before the failure is stored.
      {"system audio refuses", false, false, true, {"mic start", "sys start", "mic terminated"}},
  };
  installManualClock();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the failed item of the case before, so the first row found below belongs to this one.
    for (const auto& stored : meetingRows()) (void)finished(MeetingDatabase::shared().deleteItem(stored.id));
    auto journal = std::make_shared<QStringList>();
    mic_ = std::make_shared<TrackScript>();
    system_ = std::make_shared<TrackScript>();
    // Both scripts write into one list, which is how the order between microphone and system audio
    // can be compared.
    mic_->journal = system_->journal = journal;
    mic_->failStart = c.micFails;
    system_->failStart = c.systemFails;
    useScriptedTracks();
    const QString root = MeetPaths::audioRoot();
    if (c.blockFolder) {
      QDir().mkpath(QFileInfo(root).path());
      // The directory has to go first: a plain file of the same name then makes it impossible to
      // create a session folder below it.
      QDir(root).removeRecursively();
      QFile blocker(root);
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    LogCapture logs;
    PostCounter stateChanges(NotificationName::meetingSessionStateChanged);

    start();

    // The empty journal of the first case shows that the folder is made before a recorder starts.
    // The others show the microphone starting before the system audio, and being terminated when
    // the latter refuses.
    EXPECT_EQ(*journal, c.journal);
    EXPECT_EQ(controller().state(), MeetingSessionState::idle());
    EXPECT_EQ(stateChanges.count, 0);
    EXPECT_FALSE(controller().activeItem());
    // A failed start gives back the sleep delay, or the machine's sleep would be held up for a
    // recording that does not exist.
    EXPECT_EQ(*sleepDelays_, 0);
    EXPECT_FALSE(MeetingSessionController::isMeetingActive());
    EXPECT_EQ(logLines(logs, QStringLiteral("meet.session")).filter(QStringLiteral("meet start failed: ")).size(), 1);
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_START")).isEmpty());
    ASSERT_TRUE(TestEnvironment::waitUntil([] { return !meetingRows().isEmpty(); }));
    const MeetItem failed = meetingRows().first();
    EXPECT_EQ(failed.status, MeetItemStatus::failed);
    EXPECT_EQ(failed.failureReason, QStringLiteral("meet_capture_start"));
    EXPECT_TRUE(failed.finishedAt.has_value());
    // The failed item stays in the list, but its folder is gone, so it takes up no space for
    // audio.
    EXPECT_FALSE(QFileInfo::exists(MeetPaths::sessionDirectory(failed.id)));
    // Nothing of the session is left running.
    controller().stopMeeting(std::nullopt);
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_STOP")).isEmpty());
    // Removes the blocking file, so the next case can create its folder again.
    if (c.blockFolder) QFile::remove(root);
  }
}

TEST_F(MeetingSessionControllerTest, ARowTheDatabaseRefusesAtStartIsWrittenAtStop) {
  installManualClock();
  useScriptedTracks();
  // The trigger makes SQLite reject every insert into the table while reads go on working, so the
  // recording runs without a row.
  execOnMeetingsFile(QStringLiteral(
      "CREATE TRIGGER refuse_items BEFORE INSERT ON meet_items BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  LogCapture logs;

  start();
  const QUuid id = activeID();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !presenter_->toasts.empty(); }));
  EXPECT_EQ(presenter_->toasts[0].text, QStringLiteral("Couldn't add this meeting to your meetings list."));
  // Tried twice before the user hears of it.
  EXPECT_EQ(logLines(logs, QStringLiteral("meet.session")).filter(QStringLiteral("meet persist failed")).size(), 2);
  EXPECT_FALSE(row(id));
  // Losing the row does not end the recording, because the audio is still worth keeping.
  EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);

  // From here inserts work again, so the write at the stop is the one that brings the row into
  // being.
  execOnMeetingsFile(QStringLiteral("DROP TRIGGER refuse_items;"));
  writeTracks(id);
  controller().stopMeeting(std::nullopt);
  ASSERT_TRUE(becomesIdle());
  const auto stored = row(id);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->status, MeetItemStatus::failed);
  EXPECT_EQ(stored->audioPath, MeetPaths::merged(id));
  // Still the single toast of the start: the late write succeeds without another message.
  EXPECT_EQ(presenter_->toasts.size(), 1u);
}

TEST_F(MeetingSessionControllerTest, RequestsThatFindNothingToDoDoNothingNotEvenASound) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  for (const char* name : {"sound_start", "sound_end"}) {
    // Puts real sound files in place, so that a sound played by mistake shows up as a stream on
    // the server. Silence would prove little without them.
    ASSERT_TRUE(PulseTest::writeToneWav(TestEnvironment::resourcesDir() + "/" + name + ".wav", 0.2, 440, 0.1));
  }
  installManualClock();
  // Keeps the controller in the mixing state for as long as the test needs it; TearDown() lets the
  // stop go.
  mic_->stopHangs = true;
  useScriptedTracks();
  LogCapture logs;
  PostCounter stateChanges(NotificationName::meetingSessionStateChanged);

  // Idle: a stop is no stop at all.
  controller().stopMeeting(std::nullopt);
  EXPECT_TRUE(noSoundFor(800ms));
  EXPECT_EQ(stateChanges.count, 0);
  EXPECT_TRUE(presenter_->openedTabs.empty());

  // Mixing (the microphone never lets go): neither toggle, stop nor start acts.
  start();
  controller().stopMeeting(std::nullopt);
  ASSERT_EQ(controller().state(), MeetingSessionState::mixing());
  // The real start and stop may play their sounds, and these have to fade out before silence can
  // be measured.
  ASSERT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 0; }, 5s));
  // The real start and stop have been counted by now; from here on the numbers must not move.
  const int changes = stateChanges.count;
  const std::size_t tabs = presenter_->openedTabs.size();

  controller().toggleMeeting(QStringLiteral("meeting_hotkey"));
  controller().stopMeeting(MeetStopReason::silence);
  start();

  EXPECT_TRUE(noSoundFor(800ms));
  EXPECT_EQ(controller().state(), MeetingSessionState::mixing());
  EXPECT_EQ(stateChanges.count, changes);
  EXPECT_EQ(presenter_->openedTabs.size(), tabs);
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_START ")).size(), 1);
  // Three requests, one refusal in the log: the explicit start is turned down as already active,
  // while the toggle and the stop pass without such a line.
  EXPECT_EQ(logLines(logs, QStringLiteral("meet.session")).filter(QStringLiteral("meet start refused: alreadyActive")).size(),
            1);
}

// ---- The session's services on the test's clock

TEST_F(MeetingSessionControllerTest, TheCapWarnsThenStopsAndALiveCapMovesBoth) {
  // The times count from the start of the recording, also where the live session is accepted
  // later.
  struct Case {
    const char* name;
    std::optional<std::chrono::minutes> acceptedAt;  // the live session's acceptance
    std::chrono::minutes warnAt;
    std::chrono::minutes stopAt;
    QStringList raised;
    QString capLine;
  };
  const std::vector<Case> cases = {
      {"recording cap", std::nullopt, 8min, 10min, {}, "MEET_AUTO_STOP cap_min=10"},
      {"live cap", 5min, 18min, 20min, {"MEET_CAP_RAISED cap_min=20"}, "MEET_AUTO_STOP cap_min=20"},
  };
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock for each case, so both count their minutes from zero.
    ManualClock& clock = installManualClock();
    notices.received.clear();
    auto live = std::make_shared<ScriptedLive>();
    controller().setLiveCoordinator(live);
    useScriptedTracks();
    LogCapture logs;
    start();
    const QUuid id = activeID();
    // The live coordinator hears of each meeting at its start; whether it accepts is up to its
    // callback, and the first case leaves that out.
    ASSERT_EQ(live->begun, std::vector<QUuid>{id});

    std::chrono::milliseconds at{0};
    if (c.acceptedAt) {
      clock.advance(*c.acceptedAt);
      at = *c.acceptedAt;
      // Accepting at 5 minutes raises the cap to 20 minutes of recording, not to 20 more minutes.
      live->onAccepted();
    }
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_CAP_RAISED")), c.raised);
    // Steps to one second before the warning. In the live case that is 18 - 5 minutes less 1 s,
    // which makes 17:59 in all.
    clock.advance(c.warnAt - at - 1s);
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_CAP_WARNING")).isEmpty());
    clock.advance(1s);
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_CAP_WARNING")),
              QStringList{QStringLiteral("MEET_CAP_WARNING mins_left=2")});
    // The desktop notice travels over D-Bus, so it arrives later than the log line and needs a
    // wait.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }));
    EXPECT_EQ(notices.received[0].summary, QStringLiteral("Recording stops soon"));
    EXPECT_EQ(notices.received[0].body,
              QStringLiteral("This meeting reaches its length limit in 2 minutes and will be saved automatically."));

    clock.advance(c.stopAt - c.warnAt - 1s);
    EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
    clock.advance(1s);
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_AUTO_STOP ")), QStringList{c.capLine});
    // The state has changed by the time the clock's step returns: the cap's timer stops the
    // recording itself and does not queue it.
    EXPECT_EQ(controller().state(), MeetingSessionState::mixing());
    ASSERT_TRUE(becomesIdle());
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_STOP "))[0].contains(QStringLiteral("reason=meet_cap_reached")));
    // The whole-file road takes it; an automatic stop opens no page and
    // the cap offers no Resume.
    EXPECT_EQ(live->dropped, std::vector<QUuid>{id});
    EXPECT_TRUE(presenter_->openedTabs.empty());
    EXPECT_FALSE(controller().autoStopNotice());
    EXPECT_EQ(row(id)->stopReason, QStringLiteral("meet_cap_reached"));
    // An acceptance or a limit that comes after its session does nothing.
    live->onAccepted();
    live->onLimitReached();
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_CAP_RAISED")), c.raised);
    EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_AUTO_STOP ")).size(), 1);
  }
}

TEST_F(MeetingSessionControllerTest, AMeetingTheLiveRoadFinishesEndsThereAtItsLongestTrack) {
  ManualClock& clock = installManualClock();
  auto live = std::make_shared<ScriptedLive>();
  live->finishesLive = true;
  controller().setLiveCoordinator(live);
  // Longer than the other script's 2 s, so a result of 95.4 shows that the longest track decides
  // where the live session ends.
  mic_->result.durationSeconds = 95.4;
  useScriptedTracks();
  // The user's stop opens the meeting's page (openPageOnStop); the live
  // limit's does not (openPageOnAutoStop).
  for (const bool byUser : {true, false}) {
    SCOPED_TRACE(byUser);
    presenter_->openedTabs.clear();
    // The coordinator is shared by both rounds, so the endings of the first must not be counted in
    // the second.
    live->endings.clear();
    LogCapture logs;
    start();
    const QUuid id = activeID();

    clock.advance(95s);
    if (byUser) {
      controller().stopMeeting(std::nullopt);
      EXPECT_EQ(presenter_->openedTabs, std::vector<std::optional<QUuid>>{id});
    } else {
      live->onLimitReached();
      EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_AUTO_STOP ")),
                QStringList{QStringLiteral("MEET_AUTO_STOP reason=live_limit")});
      EXPECT_TRUE(presenter_->openedTabs.empty());
    }
    // The manual clock does not move during the wait below, so the time handed to the live road
    // has to be that of the stop.
    const QDateTime stoppedAt = clock.now();
    ASSERT_TRUE(becomesIdle());
    ASSERT_EQ(live->endings.size(), 1u);
    EXPECT_EQ(live->endings[0].itemID, id);
    EXPECT_DOUBLE_EQ(live->endings[0].endSeconds, 95.4);
    EXPECT_EQ(live->endings[0].callEndedAt, stoppedAt);
    EXPECT_TRUE(live->dropped.empty());
    const QStringList stops = diagnostics(logs, QStringLiteral("MEET_STOP "));
    ASSERT_EQ(stops.size(), 1);
    EXPECT_TRUE(stops[0].contains(byUser ? QStringLiteral(" reason=manual ") : QStringLiteral(" reason=meet_cap_reached ")));
    EXPECT_TRUE(stops[0].endsWith(QStringLiteral(" live=1")));
    // The live road finishes it: the finisher never mixed.
    EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX")).isEmpty());
    // The row stays at mixing because the scripted coordinator does nothing further with it, which
    // also shows that no other road took it up.
    EXPECT_EQ(row(id)->status, MeetItemStatus::mixing);
  }
}

TEST_F(MeetingSessionControllerTest, FreeSpaceBelowTheFloorStopsTheRecordingWithoutANotice) {
  ManualClock& clock = installManualClock();
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  // Shared with the reader, so a later change of the number is what the next disk check sees.
  auto free = std::make_shared<qint64>(900'000'000);
  MeetFreeSpace::setReaderForTesting([free](const QString&) { return std::optional<qint64>(*free); });
  useScriptedTracks();
  LogCapture logs;
  start();
  const QUuid id = activeID();

  // Reaches the first check, which finds 900 MB and lets the recording go on. The second, at 60 s,
  // finds 150 MB under the floor of 200, hence the logged length of 60 s.
  clock.advance(30s);
  EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  *free = 150'000'000;
  clock.advance(30s);

  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_DISK_STOP")),
            QStringList{QStringLiteral("MEET_DISK_STOP free_mb=150 floor_mb=200 dur_s=60")});
  EXPECT_EQ(controller().state(), MeetingSessionState::mixing());
  const auto stopped = telemetry_.of(EventType::meetingDiskStopped);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].value("free_mb").toLongLong(), 150);
  EXPECT_EQ(stopped[0].value("duration_s").toLongLong(), 60);
  // This is the desktop notification, which does come. What must be absent below is the
  // controller's own notice, the one that offers to resume.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }));
  EXPECT_EQ(notices.received[0].summary, QStringLiteral("Recording stopped"));
  EXPECT_EQ(notices.received[0].body,
            ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")));
  ASSERT_TRUE(becomesIdle());
  EXPECT_FALSE(controller().autoStopNotice());
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_NOTICE")).isEmpty());
  EXPECT_EQ(row(id)->stopReason, QStringLiteral("meet_disk_full"));
}

TEST_F(MeetingSessionControllerTest, ADiskThatFillsBetweenTheChecksStopsTheRecordingWithItsNoticeAndKeepsTheAudio) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  SmallVolume volume(MeetPaths::audioRoot(), 256);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
  // The monitor finds room at every check: the disk fills between them.
  MeetFreeSpace::setReaderForTesting([](const QString&) { return std::optional<qint64>(900'000'000); });
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  LogCapture logs;
  start();
  const QUuid id = activeID();
  ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  const auto [micFile, systemFile] = MeetPaths::trackURLs(id);
  // Waits until each track has more than a second on disk, so there is something to lose when the
  // volume fills.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return MeetingAudioMixer::measuredSeconds(micFile).value_or(0) > 1 &&
           MeetingAudioMixer::measuredSeconds(systemFile).value_or(0) > 1;
  }));

  // Another program takes the rest of the volume.
  QFile filler(MeetPaths::audioRoot() + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  // The flush matters: QFile buffers its writes, and without it a full volume would show up late.
  // The loop ends at the first short write or failed flush.
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();

  ASSERT_TRUE(TestEnvironment::waitUntil(
      [] { return controller().state().kind() != MeetingSessionState::Kind::recording; }, 60s));
  // The writer names the full disk as its reason, which is what leads to the same stop reason as
  // the periodic check.
  EXPECT_FALSE(diagnostics(logs, QStringLiteral("MEET_WRITER_STOPPED")).filter(" disk_full=1").isEmpty());
  const QStringList stops = diagnostics(logs, QStringLiteral("MEET_DISK_STOP"));
  ASSERT_EQ(stops.size(), 1);
  // The 900 MB in the line are the reader's answer, well above the floor, so the check cannot have
  // been the cause.
  EXPECT_TRUE(stops[0].startsWith(QStringLiteral("MEET_DISK_STOP free_mb=900 floor_mb=200 dur_s="))) << stops[0].toStdString();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }));
  EXPECT_EQ(notices.received[0].body,
            ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")));
  ASSERT_TRUE(becomesIdle());
  EXPECT_EQ(row(id)->stopReason, QStringLiteral("meet_disk_full"));
  // What the tracks held when the disk filled is still there to mix once
  // there is room again.
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(micFile).value_or(0), 1);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(systemFile).value_or(0), 1);
  QFile::remove(filler.fileName());
}

// The meetings file, the audio and the volume whose space is read all on
// one small volume, which another program fills while a meeting records:
// the recording stops with its notice and waits, neither failed nor
// offered for deletion, and is finished and transcribed once space is freed.
TEST_F(MeetingSessionControllerTest, AFullDiskKeepsTheMeetingWaitingForSpaceUntilSpaceIsFreedThenItIsTranscribed) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  SmallVolume volume(data, 4096);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
  QJsonObject config = sessionConfig();
  // The usual 500 MB floor would refuse the start on a small volume. Free space is not faked in
  // this test, so these floors are compared with what the volume really has, once a second.
  config.insert("disk", QJsonObject{{"startFloorMb", 1}, {"stopFloorMb", 1}, {"checkIntervalSeconds", 1}});
  useSessionConfig(*service_, config);
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  LogCapture logs;
  start();
  const QUuid id = activeID();
  ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));
  // Makes sure that the database lies on the small volume. On any other, filling this one would
  // not touch the row and the test would show less than it claims.
  ASSERT_EQ(QStorageInfo(MeetingDatabase::shared().filePath()).rootPath(), QStorageInfo(data).rootPath());
  const auto [micFile, systemFile] = MeetPaths::trackURLs(id);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return MeetingAudioMixer::measuredSeconds(micFile).value_or(0) > 2 &&
           MeetingAudioMixer::measuredSeconds(systemFile).value_or(0) > 2;
  }));

  QFile filler(data + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();

  // No manual clock is installed in this test, so the disk checks run in real time and the limit
  // is generous.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }, 60s));
  EXPECT_EQ(notices.received[0].body, ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")));
  ASSERT_TRUE(becomesIdle());
  // Idle and waiting go together: the session is over, and the finisher keeps the item until there
  // is room for its mix.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller().finisher().isWaitingForSpace(id); }));
  // The list takes the wait from the finisher (wired as the shell wires
  // it): "Waiting for space", whether or not the full volume took the row.
  MeetingStore& store = MeetingStore::shared();
  store.waitsForSpace = [](QUuid item) { return controller().finisher().isWaitingForSpace(item); };
  // The store is shared by the whole process, so the hook is taken off again however the test
  // ends, also at a failed assertion.
  const auto unwire = qScopeGuard([&store] { store.waitsForSpace = nullptr; });
  // Makes the list read its rows again, this time with the hook in place.
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  EXPECT_TRUE(TestEnvironment::waitUntil([&] {
    const QList<MeetItem>& rows = store.meetingRows();
    return std::any_of(rows.begin(), rows.end(), [&](const MeetItem& row) { return row.id == id && row.waitsForSpace(); });
  }));
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_FINISH_WAIT")).size(), 1);
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_FAIL")).isEmpty());
  // On the full volume the row may not have taken the writes: it is not
  // failed in any case.
  EXPECT_NE(row(id)->status, MeetItemStatus::failed);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(micFile).value_or(0), 2);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(systemFile).value_or(0), 2);
  // Nothing to delete: the janitor counts no failed recording, and the
  // refused start only says that space is short.
  const QFuture<void> sweeping = MeetAudioJanitor::shared().sweep();
  // The sweep works in the background; the count of failed recordings is current only when it has
  // finished.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return sweeping.isFinished(); }));
  EXPECT_EQ(MeetDiskUsage::failedCount(), 0);
  start();
  ASSERT_FALSE(presenter_->toasts.empty());
  // The text must equal the bare message. An item that only waits for space must not be offered
  // for deletion to make room.
  EXPECT_EQ(presenter_->toasts.back().text, ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_low")));

  // Freeing the space is all that the test does; the finisher has to notice it through its own
  // checks and carry on by itself.
  ASSERT_TRUE(QFile::remove(filler.fileName()));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id) && row(id)->status == MeetItemStatus::ready; }, 60s))
      << rawValue(row(id)->status).toStdString();
  EXPECT_EQ(row(id)->transcript, QStringLiteral("A: Shall we start?\nB: Yes, let us."));
  EXPECT_FALSE(row(id)->failureReason.has_value());
  // The reason for the stop stays with the item after it has been finished, although nothing
  // failed in the end.
  EXPECT_EQ(row(id)->stopReason, QStringLiteral("meet_disk_full"));
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_SPACE_ROOM")).size(), 1);
  EXPECT_FALSE(controller().finisher().isWaitingForSpace(id));
}

// A disk that fails while a meeting records (an I/O error, as an unplugged
// or dying disk gives): the recording stops at once with its notice, and
// what the tracks held stays for a retry.
TEST_F(MeetingSessionControllerTest, AWriteErrorStopsTheRecordingWithItsNoticeAndKeepsWhatWasWritten) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  LoopVolume volume(MeetPaths::audioRoot(), 32);
  if (!volume.isMounted()) GTEST_SKIP() << "cannot mount a loop file system here";
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  LogCapture logs;
  start();
  const QUuid id = activeID();
  ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  const auto [micFile, systemFile] = MeetPaths::trackURLs(id);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    return MeetingAudioMixer::measuredSeconds(micFile).value_or(0) > 1 &&
           MeetingAudioMixer::measuredSeconds(systemFile).value_or(0) > 1;
  }));

  // From here on writes to the volume fail although it is not full, which the writer reports below
  // as disk_full=0.
  ASSERT_TRUE(volume.shutDown(true));

  ASSERT_TRUE(TestEnvironment::waitUntil(
      [] { return controller().state().kind() != MeetingSessionState::Kind::recording; }, 30s));
  EXPECT_FALSE(diagnostics(logs, QStringLiteral("MEET_WRITER_STOPPED")).filter(" disk_full=0").isEmpty());
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_WRITE_STOP ")).size(), 1);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }));
  EXPECT_EQ(notices.received[0].summary, QStringLiteral("Recording stopped"));
  EXPECT_EQ(notices.received[0].body, ErrorMessageCatalog::shared().message(QStringLiteral("meet_write_failed")));
  ASSERT_TRUE(becomesIdle());
  EXPECT_FALSE(controller().autoStopNotice()) << "no Resume onto a failing disk";
  EXPECT_EQ(row(id)->stopReason, QStringLiteral("meet_write_failed"));
  // A failing disk leaves the item failed, unlike a full one, where it waits for space.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id)->status == MeetItemStatus::failed; }));

  // Once the disk is back, what it held up to the failure is there to mix.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return volume.remount(); }));
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(micFile).value_or(0), 1);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(systemFile).value_or(0), 1);
  EXPECT_TRUE(row(id)->canRetry());
}

// At launch, an interrupted recording whose mix the volume has no room for
// waits like one stopped by a full disk, and the disk's checks finish it.
TEST_F(MeetingSessionControllerTest, AtLaunchARecordingWhoseMixDoesNotFitWaitsAndIsFinishedOnceThereIsRoom) {
  ManualClock& clock = installManualClock();
  // Below the floor of 200 MB at first. The pointer is shared with the reader, so the test can
  // free space later.
  auto free = std::make_shared<qint64>(150'000'000);
  MeetFreeSpace::setReaderForTesting([free](const QString&) { return std::optional<qint64>(*free); });
  // A row that is still mixing is what an interrupted run leaves behind. The folder, the row and
  // the tracks must all be there before the recovery looks.
  MeetItem item = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::mixing, QStringLiteral("Standup"));
  item.createdAt = clock.now().addSecs(-60);
  item.stopReason = QStringLiteral("meet_disk_full");
  ASSERT_TRUE(MeetPaths::createSessionDirectory(item.id));
  ASSERT_TRUE(finished(MeetingDatabase::shared().upsert(item)));
  writeTracks(item.id);
  LogCapture logs;

  controller().recoverInterruptedSessionsAtLaunch();

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller().finisher().isWaitingForSpace(item.id); }));
  EXPECT_TRUE(row(item.id)->waitsForSpace());
  // Waiting means that nothing was tried yet: no mix was logged and the tracks are untouched, so a
  // later attempt has everything that it needs.
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_MIX")).isEmpty());
  EXPECT_TRUE(QFile::exists(MeetPaths::trackURLs(item.id).first));

  *free = 900'000'000;
  // One check interval. The recovered item hangs on the same periodic check as a recording that a
  // full disk stopped.
  clock.advance(30s);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(item.id)->status != MeetItemStatus::mixing; }, 30s));
  EXPECT_EQ(row(item.id)->audioPath, MeetPaths::merged(item.id));
  EXPECT_FALSE(row(item.id)->failureReason.has_value());
}

TEST_F(MeetingSessionControllerTest, AnEndedCallStopsWithANoticeWhoseResumeStartsANewMeeting) {
  ManualClock& clock = installManualClock();
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  std::vector<QVariantMap> clicks;
  NotificationManager::shared().setRoutes({[&](const QVariantMap& userInfo) { clicks.push_back(userInfo); }, {}});
  int polls = 0;
  // Counts how often the controller asks for fresh news about the microphone while it watches a
  // call.
  controller().pollMicUsage = [&] { ++polls; };
  useScriptedTracks();
  LogCapture logs;
  start(QStringLiteral("meeting_suggestion_accept"), QStringLiteral("us.zoom.xos"));
  const QUuid first = activeID();
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_START id=%1 source=meeting_suggestion_accept call_app=1")
                                .arg(upperUuidText(first))));
  // Telemetry carries the application's readable name, not the identifier that the start was
  // given.
  EXPECT_EQ(telemetry_.of(EventType::meetingStarted)[0].value("meeting_app"), QStringLiteral("Zoom"));

  clock.advance(10s);
  EXPECT_GT(polls, 0);
  // Takes the detector's part: the application has let go of the microphone. The configured wait
  // of 20 s runs from this message, so the clock stands at 30 s when the recording stops.
  NotificationCenter::defaultCenter().post(NotificationName::meetAppMicUsageChanged, nullptr,
                                           {{"bundleID", QStringLiteral("us.zoom.xos")}, {"using", false}});
  TestEnvironment::processEvents();
  clock.advance(20s);
  ASSERT_EQ(diagnostics(logs, QStringLiteral("MEET_AUTO_STOP ")).size(), 1);
  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_AUTO_STOP "))[0].startsWith(
      QStringLiteral("MEET_AUTO_STOP reason=meet_call_ended")));
  ASSERT_TRUE(becomesIdle());

  const MeetAutoStopNotice expected{MeetStopReason::callEnded, first};
  EXPECT_EQ(controller().autoStopNotice(), expected);
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_NOTICE")),
            QStringList{QStringLiteral("MEET_NOTICE show reason=meet_call_ended")});
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return notices.received.size() == 1; }));
  EXPECT_EQ(notices.received[0].summary, QStringLiteral("Recording stopped"));
  EXPECT_EQ(notices.received[0].body, QStringLiteral("Recording stopped because the call ended."));
  // Clicking the notification itself is the action called "default". It must lead to the Meetings
  // tab and to the item that was just stopped.
  notices.invokeAction(notices.received[0].id, QStringLiteral("default"));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !clicks.empty(); }));
  EXPECT_EQ(clicks[0].value(NotificationManager::openTabKey), QStringLiteral("meetings"));
  // Both sides are in upper case, so the comparison does not depend on how the id is spelled in
  // the notification's data.
  EXPECT_EQ(clicks[0].value(NotificationManager::openItemKey).toString().toUpper(), upperUuidText(first));

  // Created only now, so that it counts the resume and not the changes of the first meeting.
  PostCounter stateChanges(NotificationName::meetingSessionStateChanged);
  controller().resumeFromNotice();
  EXPECT_FALSE(controller().autoStopNotice());
  ASSERT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
  const QUuid second = activeID();
  EXPECT_NE(second, first);
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_NOTICE action=resume reason=meet_call_ended")));
  // The resumed meeting is a new one and is not tied to the call's application, whose call is
  // over: call_app is 0 here and was 1 for the first.
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_START id=%1 source=resume call_app=0").arg(upperUuidText(second))));
  EXPECT_EQ(telemetry_.of(EventType::meetingResumed)[0].value("reason"), QStringLiteral("meet_call_ended"));
  // The notice going and the new recording are two changes.
  EXPECT_EQ(stateChanges.count, 2);
  // Nothing is left to dismiss.
  controller().dismissNotice();
  EXPECT_FALSE(logs.contains(QStringLiteral("MEET_NOTICE action=dismiss")));
}

TEST_F(MeetingSessionControllerTest, ANoticeLastsItsTimeAndAtLeastASecond) {
  for (const auto& [seconds, lasts] : {std::pair{0.5, 1000ms}, std::pair{3.0, 3000ms}}) {
    SCOPED_TRACE(seconds);
    QJsonObject config = sessionConfig();
    // Written as a changed copy of the section that goes back into the configuration, since
    // QJsonObject hands out values and not references into the document.
    QJsonObject recording = config.value("recording").toObject();
    recording.insert("autoStopNoticeSeconds", seconds);
    config.insert("recording", recording);
    useSessionConfig(*service_, config);
    ManualClock& clock = installManualClock();
    useScriptedTracks();
    LogCapture logs;
    start();
    // A stop with an automatic reason leaves a notice, which a stop by the user does not.
    controller().stopMeeting(MeetStopReason::silence);
    ASSERT_TRUE(becomesIdle());
    ASSERT_TRUE(controller().autoStopNotice());
    EXPECT_EQ(controller().autoStopNotice()->reason, MeetStopReason::silence);

    // The clock has stood still since the stop, so the notice has its whole time left. Configured
    // at 0.5 s it lasts 1000 ms, at 3 s it lasts 3000 ms.
    clock.advance(lasts - 1ms);
    EXPECT_TRUE(controller().autoStopNotice());
    clock.advance(1ms);
    EXPECT_FALSE(controller().autoStopNotice());
    EXPECT_TRUE(logs.contains(QStringLiteral("MEET_NOTICE action=timeout")));
    // Gone is gone: neither action does anything now.
    controller().dismissNotice();
    // Resuming without a notice must not start a meeting; the state stays idle.
    controller().resumeFromNotice();
    EXPECT_EQ(controller().state(), MeetingSessionState::idle());
    EXPECT_FALSE(logs.contains(QStringLiteral("MEET_NOTICE action=dismiss")));
  }
}

// Each round leaves a fresh notice and removes it in one of two ways. In the second the new
// meeting is stopped by the user, so no notice of its own takes the place of the old one.
TEST_F(MeetingSessionControllerTest, DismissWithdrawsTheNoticeAndANewStartClearsIt) {
  installManualClock();
  useScriptedTracks();
  LogCapture logs;
  for (const bool dismiss : {true, false}) {
    start();
    controller().stopMeeting(MeetStopReason::silence);
    ASSERT_TRUE(becomesIdle());
    ASSERT_TRUE(controller().autoStopNotice());
    if (dismiss) {
      controller().dismissNotice();
      EXPECT_TRUE(logs.contains(QStringLiteral("MEET_NOTICE action=dismiss")));
    } else {
      start(QStringLiteral("meeting_menu_bar"));
      EXPECT_EQ(controller().state().kind(), MeetingSessionState::Kind::recording);
      controller().stopMeeting(std::nullopt);
      ASSERT_TRUE(becomesIdle());
    }
    EXPECT_FALSE(controller().autoStopNotice());
  }
}

// ---- Parking at sleep and quit

TEST_F(MeetingSessionControllerTest, SleepParksTheRecordingBeforeTheHandlerReturnsAndWakeFinishesIt) {
  if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
  LogCapture logs;
  start();
  const QUuid id = activeID();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));
  // Records for 1.5 s of real time, so that each track has more than the 1 s checked after the
  // parking.
  TestEnvironment::waitUntil([] { return false; }, 1500ms);
  ASSERT_EQ(*sleepDelays_, 1);

  // The post returns when its handlers have. All that follows up to the wake was therefore done
  // inside the handler, before the machine could fall asleep.
  NotificationCenter::defaultCenter().post(SessionEvents::willSleepNotification);
  // Written and let go of before the post returned: nothing ran the event loop.
  const auto parked = row(id);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->status, MeetItemStatus::mixing);
  EXPECT_EQ(parked->stopReason, QStringLiteral("meet_sleep"));
  // The delay is let go only after the row is written, because the machine may suspend as soon as
  // nobody holds it.
  EXPECT_EQ(*sleepDelays_, 0);
  EXPECT_EQ(controller().state(), MeetingSessionState::mixing());
  EXPECT_FALSE(MeetingSessionController::isCapturingMeeting());
  // The parked item stays protected although nothing is being captured, as its tracks are still
  // needed for the mix.
  EXPECT_EQ(controller().protectedItems(), QSet<QUuid>{id});
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_PARK ")),
            QStringList{QStringLiteral("MEET_PARK id=%1 reason=meet_sleep").arg(upperUuidText(id))});
  const auto [micFile, systemFile] = MeetPaths::trackURLs(id);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(micFile).value_or(0), 1.0);
  EXPECT_GT(MeetingAudioMixer::measuredSeconds(systemFile).value_or(0), 1.0);

  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  ASSERT_TRUE(becomesIdle());
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_PARK_RESUME")),
            QStringList{QStringLiteral("MEET_PARK_RESUME id=%1 source=wake").arg(upperUuidText(id))});
  const auto finished = row(id);
  ASSERT_TRUE(finished);
  // How far the upload has come depends on timing, so each status after the mix is accepted.
  EXPECT_TRUE(QSet<MeetItemStatus>({MeetItemStatus::queued, MeetItemStatus::uploading, MeetItemStatus::processing,
                                    MeetItemStatus::ready})
                  .contains(finished->status))
      << rawValue(finished->status).toStdString();
  EXPECT_TRUE(QFile::exists(MeetPaths::merged(id)));
  // The notice appears after the wake, when there is a user to see it, and carries the id of the
  // parked meeting.
  const MeetAutoStopNotice notice{MeetStopReason::sleep, id};
  EXPECT_EQ(controller().autoStopNotice(), notice);
  EXPECT_TRUE(controller().protectedItems().isEmpty());

  // A second wake finds nothing parked.
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();
  EXPECT_EQ(diagnostics(logs, QStringLiteral("MEET_PARK_RESUME")).size(), 1);
}

TEST_F(MeetingSessionControllerTest, AQuitWhileRecordingLeavesAParkedRowAndNoNotice) {
  installManualClock();
  auto live = std::make_shared<ScriptedLive>();
  controller().setLiveCoordinator(live);
  useScriptedTracks();
  LogCapture logs;
  start();
  const QUuid id = activeID();
  writeTracks(id);

  // Like the sleep, this must finish its work before it returns, since the event loop may not run
  // again in a process that quits.
  controller().handleAppTermination();
  const auto parked = row(id);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->status, MeetItemStatus::mixing);
  EXPECT_EQ(parked->stopReason, QStringLiteral("meet_shutdown"));
  EXPECT_EQ(mic_->terminations, 1);
  EXPECT_EQ(system_->terminations, 1);
  // The recorders are terminated and not stopped: stop() is a coroutine that may need the event
  // loop to go on.
  EXPECT_EQ(mic_->stops, 0);
  EXPECT_EQ(live->parked, std::vector<QUuid>{id});
  EXPECT_EQ(*sleepDelays_, 0);

  // The quit was called off: the same process finishes the item.
  ASSERT_TRUE(becomesIdle());
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_PARK_RESUME id=%1 source=shutdown_cancelled").arg(upperUuidText(id))));
  EXPECT_EQ(live->dropped, std::vector<QUuid>{id});
  EXPECT_TRUE(QFile::exists(MeetPaths::merged(id)));
  EXPECT_FALSE(controller().autoStopNotice());
}

// By the budget rule tested below, a 5 s wait gives 4 s when logind grants 5 s, and 2 s when it
// grants 3 s. Both tracks have to share that time: waiting the full budget for one after the other
// would take twice as long.
TEST_F(MeetingSessionControllerTest, ParkingEndsWithinTheDelayLogindGrantsWhenBothTracksAreSlowToFinish) {
  // The shipped termination wait, and writers that would each use all of it.
  QJsonObject config = sessionConfig();
  QJsonObject recording = config["recording"].toObject();
  recording["terminationWaitSeconds"] = 5;
  config["recording"] = recording;
  useSessionConfig(*service_, config);
  mic_->finishingTakes = 5s;
  system_->finishingTakes = 5s;
  useScriptedTracks();
  for (const std::chrono::milliseconds granted : {5000ms, 3000ms}) {
    SCOPED_TRACE(granted.count());
    SleepDelay::setShared(std::make_unique<CountingSleepDelay>(sleepDelays_, granted));
    start();
    const QUuid id = activeID();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));

    // Measured in real time, because the scripted recorders really sleep while they finish.
    const auto before = std::chrono::steady_clock::now();
    NotificationCenter::defaultCenter().post(SessionEvents::willSleepNotification);
    const auto parking = std::chrono::steady_clock::now() - before;

    EXPECT_LT(parking, granted) << std::chrono::duration_cast<std::chrono::milliseconds>(parking).count() << " ms";
    // Both tracks were told to finish, also where the time was too short for either to do so.
    EXPECT_EQ(mic_->terminations, system_->terminations);
    const auto parked = row(id);
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->status, MeetItemStatus::mixing) << "the row is written within the delay too";
    EXPECT_EQ(*sleepDelays_, 0);
    NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
    ASSERT_TRUE(becomesIdle());
    controller().dismissNotice();
  }
  // One termination per parking: both rounds use the same script, so its count adds up to 2.
  EXPECT_EQ(mic_->terminations, 2);
}

// The budget is the smaller of the termination wait and the granted delay less 1 s, but at least 1
// s. From 5000 ms and 5 s come 4000; from 30000 ms the wait itself, 5000; from 1500 ms only 500
// would be left, so 1000. The last two rows hold values that break plain arithmetic: NaN fails
// every comparison, and 1e300 s does not fit a millisecond count.
TEST(MeetingSessionParking, TheBudgetIsTheTerminationWaitWithinLogindsDelay) {
  struct Case {
    std::chrono::milliseconds granted;
    double terminationWait;
    std::chrono::milliseconds budget;
  };
  const Case cases[] = {
      {5000ms, 5, 4000ms},  // logind's default: a second to spare
      {5000ms, 2, 2000ms},
      {30000ms, 5, 5000ms},
      {1500ms, 5, 1000ms},  // never under a second
      {5000ms, 0, 1000ms},
      {5000ms, std::numeric_limits<double>::quiet_NaN(), 1000ms},
      {5000ms, 1e300, 4000ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeetingSessionController::parkingBudget(c.granted, c.terminationWait), c.budget)
        << c.granted.count() << " " << c.terminationWait;
  }
}

TEST_F(MeetingSessionControllerTest, SleepOrQuitWithoutARecordingParksNothing) {
  installManualClock();
  // Keeps the second half in the mixing state, with a stop under way that does not finish.
  mic_->stopHangs = true;
  useScriptedTracks();
  LogCapture logs;
  // Idle.
  NotificationCenter::defaultCenter().post(SessionEvents::willSleepNotification);
  controller().handleAppTermination();
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();
  // Mixing after a normal stop.
  start();
  controller().stopMeeting(std::nullopt);
  NotificationCenter::defaultCenter().post(SessionEvents::willSleepNotification);
  controller().handleAppTermination();
  NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
  TestEnvironment::processEvents();

  EXPECT_TRUE(diagnostics(logs, QStringLiteral("MEET_PARK")).isEmpty());
  EXPECT_FALSE(controller().parkedItem());
  // Recorders that are already being stopped are left alone, so neither the sleep nor the quit may
  // terminate them.
  EXPECT_EQ(mic_->terminations, 0);
}

TEST_F(MeetingSessionControllerTest, ALiveParkedItemEndsOnTheLiveRoadAtItsLongestTrack) {
  installManualClock();
  auto live = std::make_shared<ScriptedLive>();
  live->finishesLive = true;
  controller().setLiveCoordinator(live);
  useScriptedTracks();
  // Without files there is nothing to measure and the end is 0; with tracks of 2 s and 3 s it is
  // 3.
  for (const bool withTracks : {false, true}) {
    SCOPED_TRACE(withTracks);
    live->endings.clear();
    start();
    const QUuid id = activeID();
    // Read while the meeting is still active, as it is needed after the controller has let go of
    // the item.
    const QDateTime createdAt = controller().activeItem()->createdAt;
    if (withTracks) {
      const auto [mic, system] = MeetPaths::trackURLs(id);
      writeTrack(mic, tone(2));
      writeTrack(system, tone(3));
    }
    NotificationCenter::defaultCenter().post(SessionEvents::willSleepNotification);
    NotificationCenter::defaultCenter().post(SessionEvents::didWakeNotification);
    ASSERT_TRUE(becomesIdle());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return live->endings.size() == 1; }));
    const double end = withTracks ? 3.0 : 0.0;
    EXPECT_NEAR(live->endings[0].endSeconds, end, 0.1);
    // The end of the call is worked out from the audio and not from the clock at the wake: the
    // start plus 3.0 s gives 3000 ms later. Using the reported length keeps this exact, even where
    // the length itself is only near 3.
    EXPECT_EQ(live->endings[0].callEndedAt, createdAt.addMSecs(std::llround(live->endings[0].endSeconds * 1000)));
    EXPECT_EQ(controller().autoStopNotice()->reason, MeetStopReason::sleep);
    controller().dismissNotice();
  }
}

// ---- With the mocked logind of the test session

TEST_F(MeetingSessionControllerTest, LogindsSleepParksUnderTheDelayAndItsWakeFinishes) {
  SleepDelay::setShared(nullptr);  // logind's delay inhibitor, on the test session's system bus
  // What is inhibited, by whom, why and in which mode. The mock is asked for exactly this entry,
  // so a change of the wording in the controller has to be made here as well.
  const MockLogind::Inhibitor delay{QStringLiteral("sleep"), QStringLiteral("Zoved"),
                                    QStringLiteral("Saving the meeting recording before sleep"),
                                    QStringLiteral("delay")};
  useScriptedTracks();
  LogCapture logs;
  start();
  const QUuid id = activeID();
  writeTracks(id);
  // Both are needed before the signal: the inhibitor that makes logind wait, and the row that the
  // parking updates.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return MockLogind::holds(delay) && row(id).has_value(); }));

  // The signal comes in over the bus, so unlike a direct post the parking is not done when this
  // returns and is awaited through its log line.
  ASSERT_TRUE(MockLogind::emitPrepareForSleep(true));
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return logs.contains(QStringLiteral("MEET_PARK id=")); }));
  const auto parked = row(id);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->status, MeetItemStatus::mixing);
  EXPECT_EQ(parked->stopReason, QStringLiteral("meet_sleep"));
  // Releasing the inhibitor is what tells logind that it may go on. It comes after the row is
  // written, as checked just above.
  EXPECT_TRUE(TestEnvironment::waitUntil([&] { return !MockLogind::holds(delay); }));

  ASSERT_TRUE(MockLogind::emitPrepareForSleep(false));
  ASSERT_TRUE(becomesIdle());
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_PARK_RESUME id=%1 source=wake").arg(upperUuidText(id))));
  const auto finished = row(id);
  ASSERT_TRUE(finished);
  EXPECT_NE(finished->status, MeetItemStatus::mixing);
  EXPECT_NE(finished->status, MeetItemStatus::failed);
  EXPECT_EQ(controller().autoStopNotice(), (MeetAutoStopNotice{MeetStopReason::sleep, id}));
  controller().dismissNotice();
}

TEST_F(MeetingSessionControllerTest, ARecordingParkedAtQuitIsRecoveredByTheNextLaunch) {
  QUuid id;
  {
    // The process that quits: its queued finish never runs.
    MeetingSessionController quitting;
    quitting.setPresenter(presenter_);
    quitting.setRecorderFactories(
        [mic = mic_](const MeetConfigSnapshot::Recording&) { return std::make_shared<ScriptedTrack>("mic", mic); },
        [system = system_](const MeetConfigSnapshot::Recording&) {
          return std::make_shared<ScriptedTrack>("sys", system);
        });
    // Listed by hand, because useScriptedTracks() would set the factories on the shared
    // controller.
    scripts_.push_back(mic_);
    scripts_.push_back(system_);
    quitting.startMeeting(std::nullopt, QStringLiteral("meetings_tab_start"), std::nullopt);
    ASSERT_TRUE(quitting.activeItem());
    id = quitting.activeItem()->id;
    writeTracks(id);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));
    quitting.handleAppTermination();
  }
  const auto parked = row(id);
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->status, MeetItemStatus::mixing);
  EXPECT_EQ(parked->stopReason, QStringLiteral("meet_shutdown"));

  LogCapture logs;
  // The shared controller takes the part of the next launch: it knows nothing of the meeting but
  // the row and the files.
  controller().recoverInterruptedSessionsAtLaunch();
  ASSERT_TRUE(TestEnvironment::waitUntil([&] {
    const auto recovered = row(id);
    return recovered && recovered->status != MeetItemStatus::mixing;
  }));
  const auto recovered = row(id);
  EXPECT_NE(recovered->status, MeetItemStatus::failed);
  EXPECT_EQ(recovered->stopReason, QStringLiteral("meet_shutdown"));
  // The mix had not been made yet, so the recovery has to build it from the two tracks.
  EXPECT_TRUE(logs.contains(QStringLiteral("MEET_RECOVER id=%1 from=mixing route=tracks").arg(upperUuidText(id))));
  EXPECT_TRUE(QFile::exists(MeetPaths::merged(id)));
}

TEST_F(MeetingSessionControllerTest, AMeetingStartedWhileLaunchRecoveryRemixesAnEarlierOneKeepsWhatItsFinishWrote) {
  useScriptedTracks();
  // A crash an hour ago left a row recording. Its system track is, for
  // now, a pipe nobody writes: the remix waits in its first reading of it
  // until the test lets it go, however long the rest takes.
  MeetItem crashed = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::recording, QStringLiteral("Earlier"));
  crashed.createdAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
  ASSERT_TRUE(MeetPaths::createSessionDirectory(crashed.id).has_value());
  insert(crashed);
  const auto [crashedMic, crashedSystem] = MeetPaths::trackURLs(crashed.id);
  writeTrack(crashedMic, tone(2));
  const QByteArray gate = QFile::encodeName(MeetPaths::sessionDirectory(crashed.id) + QStringLiteral("/gate"));
  ASSERT_EQ(::mkfifo(gate.constData(), 0600), 0);
  // A hard link gives the pipe a second name. The track's name can later be given to a real file
  // while "gate" still leads to the pipe that the reader waits on.
  ASSERT_EQ(::link(gate.constData(), QFile::encodeName(crashedSystem).constData()), 0);
  // Whatever the outcome, the reading does not wait past the test.
  struct GateRelease {
    QByteArray gate;
    QString track;
    ~GateRelease() {
      // A regular file under the track's name means that the test has already put the real track
      // in place, so there is no reader left to let go.
      if (QFileInfo(track).isFile()) return;
      QFile::remove(track);
      // Opening a pipe for writing without blocking succeeds only if a reader is there. If so, the
      // open and the close let it go with an end of file; if not, this returns at once and the
      // destructor does not hang.
      const int fd = ::open(gate.constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  } release{gate, crashedSystem};
  // After the new meeting in the list's order: once it has failed, recovery
  // has been past the new meeting.
  MeetItem after = storedItem(MeetJobKind::meeting, 0, MeetItemStatus::recording, QStringLiteral("Later"));
  // An hour ahead, so that it sorts behind the meeting started below. It has no tracks and can
  // only fail, which makes its failure the sign that the recovery has gone through the list.
  after.createdAt = QDateTime::currentDateTimeUtc().addSecs(3600);
  ASSERT_TRUE(MeetPaths::createSessionDirectory(after.id).has_value());
  insert(after);

  // The user starts a meeting as the launch's recovery reads its list.
  start();
  const QUuid id = activeID();
  ASSERT_FALSE(id.isNull());
  writeTracks(id);
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id).has_value(); }));
  LogCapture logs;
  controller().recoverInterruptedSessionsAtLaunch();
  // The remix is under way and held by the pipe, so everything that the new meeting does next
  // happens in the middle of the recovery.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return controller().finisher().isInFlight(crashed.id); }));

  // Stopped, mixed, uploaded and transcribed while the remix waits.
  controller().stopMeeting(std::nullopt);
  ASSERT_TRUE(becomesIdle());
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(id) && row(id)->status == MeetItemStatus::ready; }, 30s));
  // A snapshot of the whole finished row. Comparing it later shows whether the recovery, which
  // read its list earlier, has written old values over it.
  const MeetItem finished = *row(id);
  ASSERT_TRUE(finished.remoteJobID.has_value());
  const size_t jobs = service_->requestCount(TestService::createJobPath);

  // The remix goes on: its system track is a track from here on, and the
  // reading that waits finds its pipe opened (it waited there all along)
  // and closed.
  const QString track = MeetPaths::sessionDirectory(crashed.id) + QStringLiteral("/system.tmp");
  // Written under another name in the same folder and then renamed, so the track's name leads
  // either to the pipe or to a complete file, but not to one half written.
  writeTrack(track, tone(2, 0.3, 900));
  ASSERT_TRUE(QFile::exists(track));
  ASSERT_EQ(::rename(QFile::encodeName(track).constData(), QFile::encodeName(crashedSystem).constData()), 0);
  // This open doubles as a check: with O_NONBLOCK it fails when nobody reads, so a valid
  // descriptor proves that the remix was held here all along.
  const int writer = ::open(gate.constData(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0) << "the remix was not waiting on its track";
  ::close(writer);

  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(after.id)->status == MeetItemStatus::failed; }, 60s));
  // The row is unchanged in every field that its comparison covers, and the log names no recovery
  // for it.
  EXPECT_EQ(row(id), finished);
  EXPECT_FALSE(logs.contains(QStringLiteral("MEET_RECOVER id=%1").arg(upperUuidText(id))));
  // The crashed meeting is recovered as ever, and only it goes up again.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return row(crashed.id)->status == MeetItemStatus::ready; }, 30s));
  EXPECT_EQ(row(crashed.id)->stopReason, QStringLiteral("meet_app_quit"));
  // Exactly one more job than before: the crashed meeting is uploaded, the new one is not sent a
  // second time, and the one without tracks does not get that far.
  EXPECT_EQ(service_->requestCount(TestService::createJobPath), jobs + 1);
  EXPECT_EQ(row(id), finished);
}
