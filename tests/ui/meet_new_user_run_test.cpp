// A new user's first meeting, as they record one: signed in, meetings
// switched on by the service's configuration, a meeting started from the
// Meetings tab's own control with speech on the microphone and on the
// computer's output, stopped there, uploaded whole to the test service,
// and its page showing what the service returned.

#include "app/meeting_sessions.h"
#include "meetings/record/meet_track_reader.h"
#include "meetings/record/meeting_audio_mixer.h"
#include "meetings/record/meeting_session_controller.h"
#include "meetings/service/meet_path_mirror.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meeting_database.h"
#include "core/error_message_catalog.h"
#include "tests/meetings/record/allowing_presenter.h"
#include "tests/meetings/record/track_test_support.h"
#include "tests/meetings/service/meet_queue_install.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/meet_config_documents.h"
#include "tests/support/pulse_modules.h"
#include "tests/support/pulse_test_support.h"
#include "tests/support/stored_session.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_service.h"
#include "ui/meetings/detail/meet_bubble_text_view.h"
#include "ui/meetings/detail/meet_item_detail_header.h"
#include "ui/meetings/detail/meet_item_detail_view.h"
#include "ui/meetings/meet_item_page.h"
#include "ui/meetings/meet_item_row.h"
#include "ui/meetings/meetings_tab_view.h"

#include "zoved_test_paths.h"

#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QStorageInfo>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace std::chrono_literals;
using TestEnvironment::processEvents;
using TestEnvironment::waitUntil;

namespace {

const QString kSpeech = QStringLiteral(ZOVED_SHARED_DIR "/audio/jfk.wav");

std::optional<MeetItem> storedRow(const QUuid& id) {
  const auto fetched = finished(MeetingDatabase::shared().fetchItem(id));
  return fetched ? *fetched : std::nullopt;
}

// Every text a page shows in its labels and transcript bubbles.
QString shownTexts(QWidget* page) {
  QStringList texts;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->isVisibleTo(page)) texts << label->text();
  }
  for (MeetBubbleTextView* bubble : page->findChildren<MeetBubbleTextView*>()) {
    if (bubble->isVisibleTo(page)) texts << bubble->shownText();
  }
  // The summary is one text document.
  for (QTextEdit* text : page->findChildren<QTextEdit*>()) {
    if (text->isVisibleTo(page)) texts << text->toPlainText();
  }
  return texts.join(u'\n');
}

// Waits for the item to settle; true when it is ready, with its row.
::testing::AssertionResult reachesReady(const QUuid& id, MeetItem& item) {
  std::optional<MeetItem> row;
  const bool settled = waitUntil([&] {
    row = storedRow(id);
    return row && (row->status == MeetItemStatus::ready || row->status == MeetItemStatus::failed);
  }, 120s);
  if (!settled) return ::testing::AssertionFailure() << "not settled: " << (row ? rawValue(row->status) : "no row").toStdString();
  item = *row;
  if (item.status == MeetItemStatus::ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << item.failureReason.value_or(QString()).toStdString() << " "
                                       << item.lastError.value_or(QString()).toStdString();
}

// Waits until both of the item's tracks hold `seconds` of audio, as far as
// they are written (a fragment a second); a track is measured again only
// once its file has grown.
bool recordedAtLeast(const QUuid& id, double seconds) {
  struct Track {
    QString path;
    qint64 size = -1;
    double seconds = 0;
  };
  const auto [mic, system] = MeetPaths::trackURLs(id);
  std::array<Track, 2> tracks{Track{mic}, Track{system}};
  return waitUntil([&] {
    for (Track& track : tracks) {
      const qint64 size = QFileInfo(track.path).size();
      if (size == track.size) continue;
      track.size = size;
      track.seconds = MeetingAudioMixer::measuredSeconds(track.path).value_or(0);
    }
    return tracks[0].seconds >= seconds && tracks[1].seconds >= seconds;
  }, std::chrono::milliseconds(int64_t(seconds * 1000)) + 60s);
}

// The root mean square of each second of a recording.
std::vector<double> loudnessBySecond(const QString& path) {
  std::vector<double> seconds;
  auto reader = MeetTrackReader::open(path);
  if (!reader) return seconds;
  std::vector<float> block(16000);
  for (;;) {
    const auto got = (*reader)->read(block);
    if (!got || *got == 0) break;
    double sum = 0;
    for (int64_t i = 0; i < *got; ++i) sum += double(block[std::size_t(i)]) * block[std::size_t(i)];
    seconds.push_back(std::sqrt(sum / double(*got)));
  }
  return seconds;
}

class MeetNewUserRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable() || !TestEnvironment::privateKeyringAvailable()) {
      GTEST_SKIP() << "needs the PulseAudio server and keyring of scripts/test";
    }
    // The service's configuration, with its waits shortened for a test: as
    // the service answers it and as an earlier fetch left it in the cache.
    const QByteArray configuration = R"({"feature":{"enabled":true},)"
                                     R"("recording":{"stopWaitSeconds":0,"fragmentSeconds":1,"terminationWaitSeconds":2},)"
                                     R"("upload":{"pollIntervalSeconds":1}})";
    service_.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, configuration));
    useMeetConfig(service_, configuration);
    ASSERT_TRUE(StoredSession::store());
    MeetPathMirror::write(MeetPathState::satisfied);
    // A microphone and an output of their own, each fed speech by a player.
    micSink_ = PulseModules::uniqueName(QStringLiteral("newuser_mic_feed"));
    const QString mic = PulseModules::uniqueName(QStringLiteral("newuser_mic"));
    outputSink_ = PulseModules::uniqueName(QStringLiteral("newuser_output"));
    ASSERT_TRUE(modules_.load("module-null-sink", {"sink_name=" + micSink_, "rate=16000", "channels=1"}));
    ASSERT_TRUE(modules_.load("module-remap-source",
                              {"master=" + micSink_ + ".monitor", "source_name=" + mic,
                               "source_properties=\"device.description='Meeting Microphone'\""}));
    ASSERT_TRUE(modules_.load("module-null-sink", {"sink_name=" + outputSink_}));
    ASSERT_TRUE(PulseModules::pactl({"set-default-source", mic}));
    ASSERT_TRUE(PulseModules::pactl({"set-default-sink", outputSink_}));
    installUploadQueue(std::nullopt);
    MeetingSessions::connectSeams();
    MeetingSessionController::shared().setPresenter(presenter_);
    installMeetItemDetailPage();
  }

  void TearDown() override {
    meetItemPageFactory() = nullptr;
    MeetingSessionController::shared().setPresenter(nullptr);
    for (QProcess* player : {&micPlayer_, &outputPlayer_}) {
      player->kill();
      player->waitForFinished();
    }
    if (!PulseTest::serverAvailable()) return;
    PulseModules::pactl({"set-default-sink", QString::fromUtf8(PulseTest::sinkName())});
    PulseModules::pactl({"set-default-source", qEnvironmentVariable("ZOVED_TEST_PULSE_SOURCE")});
  }

  // Speech into the microphone and, offset by a few seconds, out of the
  // speakers, each over and over until stopped.
  void speak() {
    const auto loop = [](QProcess& player, const QString& sink, const QString& wait) {
      player.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                          QStringLiteral("sleep %1; while paplay --device=\"$0\" \"$1\"; do :; done").arg(wait),
                                          sink, kSpeech});
    };
    loop(micPlayer_, micSink_, QStringLiteral("0"));
    loop(outputPlayer_, outputSink_, QStringLiteral("4"));
  }

  TestService service_;
  PulseModules modules_;
  QString micSink_;
  QString outputSink_;
  QProcess micPlayer_;
  QProcess outputPlayer_;
  std::shared_ptr<AllowingMeetPresenter> presenter_ = std::make_shared<AllowingMeetPresenter>();
};

TEST_F(MeetNewUserRunTest, AMeetingStartedFromTheTabIsRecordedUploadedAndShownWithWhatTheServiceReturned) {
  MeetingSessionController& controller = MeetingSessionController::shared();
  auto tab = std::make_unique<MeetingsTabView>();
  tab->resize(900, 700);
  tab->show();
  MeetRecordCard* card = tab->recordCard();
  ASSERT_TRUE(waitUntil([&] { return card->startButton()->isEnabled(); }, 10s)) << card->hintText().toStdString();

  QTest::mouseClick(card->startButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return controller.state().kind() == MeetingSessionState::Kind::recording; }, 10s))
      << presenter_->errors.join(u'|').toStdString();
  const QUuid id = controller.activeItem()->id;
  speak();
  ASSERT_TRUE(recordedAtLeast(id, 30));
  QTest::mouseClick(card->stopButton(), Qt::LeftButton);

  MeetItem item;
  ASSERT_TRUE(reachesReady(id, item));
  EXPECT_EQ(item.summary, QStringLiteral("Decisions were made."));
  EXPECT_EQ(item.transcript, QStringLiteral("A: Shall we start?\nB: Yes, let us."));
  EXPECT_TRUE(item.audioUploaded);
  // The whole meeting went up: both voices mixed, about 30 s of it.
  const auto uploads = service_.requests(TestService::uploadPath(QStringLiteral("job-1")));
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_GT(uploads[0].bodySize, 30 * 8000 * 0.8);  // 64 kbit/s for 30 s, give or take
  // Speech throughout: the microphone's from the start, the output's
  // from four seconds on, never together silent for a second.
  const std::vector<double> loudness = loudnessBySecond(MeetPaths::merged(id));
  EXPECT_NEAR(double(loudness.size()), 30, 2);
  EXPECT_GT(std::count_if(loudness.begin(), loudness.end(), [](double rms) { return rms > 0.01; }), 25);
  EXPECT_TRUE(presenter_->errors.isEmpty()) << presenter_->errors.join(u'|').toStdString();

  // The meeting's page, opened from its row, shows the summary and the transcript.
  ASSERT_TRUE(waitUntil([&] { return tab->rows().size() == 1 && tab->rows()[0]->openButton()->isEnabled(); }, 10s))
      << tab->rows().size();
  tab->rows()[0]->openButton()->click();
  MeetItemDetailView* page = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (page = qobject_cast<MeetItemDetailView*>(tab->detailPage())) != nullptr; }, 10s));
  ASSERT_TRUE(waitUntil([&] { return shownTexts(page).contains(QStringLiteral("Decisions were made.")); }, 10s))
      << shownTexts(page).toStdString();
  const auto picker = page->header()->panePicker();
  QTest::mouseClick(picker, Qt::LeftButton, Qt::NoModifier, picker->segmentRect(1).center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return shownTexts(page).contains(QStringLiteral("Shall we start?")); }, 10s))
      << shownTexts(page).toStdString();
  EXPECT_TRUE(shownTexts(page).contains(QStringLiteral("Yes, let us.")));
}

// The data folder on a small volume of its own. It is mounted before the
// services start: they open the meetings file at once on the database's
// thread, and a file opened before the mount stays on the disk beneath,
// while SQLite looks for it by its path when it makes the log (on the
// volume, where it is not: "disk I/O error").
class MeetNewUserSmallVolumeRunTest : public MeetNewUserRunTest {
 protected:
  void SetUp() override {
    volume_.emplace(qEnvironmentVariable("XDG_DATA_HOME"), 8192);
    if (!volume_->isMounted()) GTEST_SKIP() << "cannot mount a small file system here";
    MeetNewUserRunTest::SetUp();
  }

  std::optional<track_test::SmallVolume> volume_;
};

// The same first meeting on a small volume that another program fills
// while it records (the meetings file, the audio and the space the
// recording watches all lie on it): the notice, then space freed, then the
// meeting is mixed, uploaded and ready with what the service returned.
TEST_F(MeetNewUserSmallVolumeRunTest, AMeetingOnAVolumeThatFillsIsKeptUntilSpaceIsFreedThenReachesReady) {
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QByteArray configuration = R"({"feature":{"enabled":true},)"
                                   R"("recording":{"stopWaitSeconds":0,"fragmentSeconds":1,"terminationWaitSeconds":2},)"
                                   R"("disk":{"startFloorMb":1,"stopFloorMb":1,"checkIntervalSeconds":1},)"
                                   R"("upload":{"pollIntervalSeconds":1}})";
  service_.script("GET", "/zoved/meet-config", ScriptedAnswer::json(200, configuration));
  useMeetConfig(service_, configuration);
  FakeNotificationServer notices;
  ASSERT_TRUE(notices.registered());
  MeetingSessionController& controller = MeetingSessionController::shared();
  auto tab = std::make_unique<MeetingsTabView>();
  tab->resize(900, 700);
  tab->show();
  MeetRecordCard* card = tab->recordCard();
  ASSERT_TRUE(waitUntil([&] { return card->startButton()->isEnabled(); }, 10s)) << card->hintText().toStdString();

  QTest::mouseClick(card->startButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return controller.state().kind() == MeetingSessionState::Kind::recording; }, 10s))
      << presenter_->errors.join(u'|').toStdString();
  const QUuid id = controller.activeItem()->id;
  ASSERT_TRUE(waitUntil([&] { return storedRow(id).has_value(); }));
  ASSERT_EQ(QStorageInfo(MeetingDatabase::shared().filePath()).rootPath(), QStorageInfo(data).rootPath());
  speak();
  ASSERT_TRUE(recordedAtLeast(id, 10));

  // Another program takes the rest of the volume.
  QFile filler(data + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  ASSERT_TRUE(waitUntil([&] { return notices.received.size() == 1; }, 30s));
  EXPECT_EQ(notices.received[0].summary, QStringLiteral("Recording stopped"));
  EXPECT_EQ(notices.received[0].body, ErrorMessageCatalog::shared().message(QStringLiteral("meet_disk_full")));
  ASSERT_TRUE(waitUntil([&] { return controller.state().kind() == MeetingSessionState::Kind::idle; }, 30s));
  ASSERT_TRUE(waitUntil([&] { return controller.finisher().isWaitingForSpace(id); }, 10s));
  // Waiting, nothing failed; the list says what it waits for, whether or
  // not the full volume let the row be written.
  const std::optional<MeetItem> waiting = storedRow(id);
  ASSERT_TRUE(waiting);
  EXPECT_NE(waiting->status, MeetItemStatus::failed);
  EXPECT_TRUE(waitUntil([&] { return !tab->rows().isEmpty() && tab->rows()[0]->statusBadge()->text() == "Waiting for space"; }))
      << (tab->rows().isEmpty() ? std::string("no row") : tab->rows()[0]->statusBadge()->text().toStdString());

  ASSERT_TRUE(QFile::remove(filler.fileName()));
  MeetItem item;
  ASSERT_TRUE(reachesReady(id, item));
  EXPECT_EQ(item.transcript, QStringLiteral("A: Shall we start?\nB: Yes, let us."));
  EXPECT_EQ(item.summary, QStringLiteral("Decisions were made."));
  EXPECT_EQ(item.stopReason, QStringLiteral("meet_disk_full"));
  EXPECT_TRUE(item.audioUploaded);
  // What was recorded before the volume filled went up, speech in it.
  const std::vector<double> loudness = loudnessBySecond(MeetPaths::merged(id));
  EXPECT_GE(double(loudness.size()), 10);
  EXPECT_GT(std::count_if(loudness.begin(), loudness.end(), [](double rms) { return rms > 0.01; }), 5);
  ASSERT_TRUE(waitUntil([&] { return !tab->rows().isEmpty() && tab->rows()[0]->statusBadge()->text() == "Ready"; }));
}

// The same meeting with its recording process killed (SIGKILL) at 20 s:
// the next launch recovers it, uploads it and it reaches ready.
TEST_F(MeetNewUserRunTest, AMeetingKilledAtTwentySecondsIsRecoveredAtTheNextLaunchAndReachesReady) {
  QProcess recorder;
  recorder.start(QStringLiteral(ZOVED_TEST_MEETING_RECORDER_PATH), {});
  ASSERT_TRUE(recorder.waitForStarted());
  QByteArray said;
  ASSERT_TRUE(waitUntil([&] {
    said += recorder.readAllStandardOutput();
    return said.contains('\n') || recorder.state() == QProcess::NotRunning;
  }, 30s));
  ASSERT_TRUE(said.startsWith("started ")) << said.toStdString() << recorder.readAllStandardError().toStdString();
  const QUuid id = QUuid::fromString(QString::fromLatin1(said.mid(8).trimmed()));
  ASSERT_FALSE(id.isNull());
  speak();
  ASSERT_TRUE(recordedAtLeast(id, 20));
  recorder.kill();
  ASSERT_TRUE(recorder.waitForFinished());
  ASSERT_EQ(recorder.exitStatus(), QProcess::CrashExit);
  ASSERT_EQ(storedRow(id)->status, MeetItemStatus::recording);

  // The next launch's meetings task.
  MeetingSessions::recoverAtLaunch();
  MeetItem item;
  ASSERT_TRUE(reachesReady(id, item));
  EXPECT_EQ(item.summary, QStringLiteral("Decisions were made."));
  EXPECT_TRUE(item.audioUploaded);
  // The 20 s the tracks held when it was killed went up, and at most the
  // fragment or two written meanwhile; speech in it.
  const std::vector<double> loudness = loudnessBySecond(MeetPaths::merged(id));
  EXPECT_GE(double(loudness.size()), 20);
  EXPECT_LE(double(loudness.size()), 22);
  EXPECT_GT(std::count_if(loudness.begin(), loudness.end(), [](double rms) { return rms > 0.01; }), 14);
  ASSERT_EQ(service_.requests(TestService::uploadPath(QStringLiteral("job-1"))).size(), 1u);
}

}  // namespace
