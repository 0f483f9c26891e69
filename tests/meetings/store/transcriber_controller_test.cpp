/*
 * Imports audio files through the shared TranscriberController and checks what each attempt leaves
 * behind: the returned outcome, the stored row, the session folder, the telemetry and the log.
 * Most tests use import(), which returns when the whole attempt is over. Tests that must look at
 * an import half way block the copying thread with holdCopies(), start the import, act, and then
 * call release(). The fixture sets the configuration and waits for the templates first, while the
 * two tests outside it bring a configuration of their own.
 */
#include "meetings/store/transcriber_controller.h"

#include "core/notification_names.h"
#include "meetings/config/meet_config_store.h"
#include "meetings/store/meet_free_space.h"
#include "meetings/store/meet_paths.h"
#include "meetings/store/meet_snapshot_cache.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/meeting_store.h"
#include "meetings/store/meetstore_settings.h"
#include "platform/base/app_paths.h"
#include "platform/base/main_queue.h"
#include "tests/meetings/store/meet_store_test_support.h"
#include "tests/support/coro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <thread>

namespace {

using Outcome = TranscriberController::ImportOutcome;
using Kind = Outcome::Kind;

// mp3 and wav allowed, 12.9 MB at most, the configured speaker choice off.
const QByteArray kConfig = R"({"upload":{"allowedExtensions":["mp3","wav","gz"],"transcriberMaxFileMb":12.9},
  "transcriber":{"diarizeDefault":false},
  "templates":{"maxPromptChars":100,"defaultMeetingId":"notes","defaultTranscriberId":"summary","builtin":[
    {"id":"notes","name":"Notes","prompt":"Write notes."},
    {"id":"summary","name":"Summary","prompt":"Summarise."}]}})";

// Gives each test the same small configuration and a fresh promise for holding the copying thread.
class TranscriberControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useMeetConfig(service, kConfig);
    // Imports resolve templates from the loaded list.
    MeetTemplateStore& templates = MeetTemplateStore::shared();
    // The templates load after the configuration is set. A fatal failure in SetUp makes gtest skip
    // the test body, so no import runs without them.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return !templates.templates().isEmpty(); }));
  }

  // A file of `size` bytes (sparse) in a folder of its own.
  static QString sourceFile(const QString& name, qint64 size = 1000) {
    const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("Music"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The size is set after the write and decides the final length: 3 bytes written and 1000 asked
    // for give a file of 1000 bytes, the rest reading as zeros.
    file.write("ID3");
    EXPECT_TRUE(file.resize(size));
    return path;
  }

  // Not for use between holdCopies() and release(): it returns only when the import has ended, and
  // the test could no longer reach its release. Without a third argument the configured speaker
  // choice applies.
  static Outcome import(const QString& path, std::optional<QString> templateID = std::nullopt,
                        std::optional<bool> diarize = std::nullopt) {
    return runTask(TranscriberController::shared().importAudioFile(path, std::move(templateID), diarize));
  }

  static QStringList sessionFolders() {
    // A missing audio root gives an empty list as well, so an empty result does not tell whether
    // the root was ever made.
    return QDir(MeetPaths::audioRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // Oldest first, so back() is the import that ended last.
  std::vector<QVariantMap> outcomes() const { return telemetry.of(EventType::transcriberImport); }

  // Holds the copying thread until release(); the thread it holds.
  std::thread::id holdCopies() {
    // Shared with the queued task, which may still write the id when this function has already
    // returned.
    auto copyThread = std::make_shared<std::atomic<std::thread::id>>();
    // A promise hands out its future only once and can be set only once, so a test may hold and
    // release the copies one time.
    TranscriberController::shared().enqueueForTesting([held = released_.get_future().share(), copyThread] {
      copyThread->store(std::this_thread::get_id());
      held.wait();
    });
    // Returns once the blocking task is really running, so a copy queued afterwards has to line up
    // behind it.
    EXPECT_TRUE(TestEnvironment::waitUntil([&] { return copyThread->load() != std::thread::id(); }));
    return copyThread->load();
  }
  void release() { released_.set_value(); }

  TestService service;
  KeptTelemetry telemetry;

 private:
  // If a test returns early without releasing, destroying the promise makes the future ready and
  // lets the copying thread go on.
  std::promise<void> released_;
};

}  // namespace

TEST_F(TranscriberControllerTest, AnAcceptedFileBecomesAQueuedTranscriberItemWithItsCopy) {
  QList<QUuid> handedOver;
  // The callback collects ids, so the check below shows that the new item was handed over exactly
  // once.
  TranscriberController::shared().onItemQueued = [&](QUuid id) { handedOver << id; };
  MeetingStore& store = MeetingStore::shared();
  LogCapture log;
  // The upper-case extension has to match the allowed "mp3"; the copy then carries it in lower
  // case, while the source name is stored unchanged.
  const QString source = sourceFile(QStringLiteral("Interview.MP3"));

  EXPECT_EQ(import(source), Outcome::of(Kind::accepted));

  // The list is refilled some time after the import has returned, so the new row is waited for.
  ASSERT_TRUE(TestEnvironment::waitUntil([&] { return store.transcriberRows().size() == 1; }));
  // The list leaves the prompt's text out; the stored row has it.
  const MeetItem item =
      finished(MeetingDatabase::shared().fetchItem(store.transcriberRows().first().id)).value().value();
  EXPECT_EQ(item.kind, MeetJobKind::transcriber);
  EXPECT_EQ(item.status, MeetItemStatus::queued);
  EXPECT_EQ(item.title, QStringLiteral("Interview"));
  EXPECT_EQ(item.sourceFilename, QStringLiteral("Interview.MP3"));
  const QString copy = QDir(MeetPaths::sessionDirectory(item.id)).filePath(QStringLiteral("import.mp3"));
  EXPECT_EQ(item.audioPath, copy);
  EXPECT_EQ(QFileInfo(copy).size(), 1000);
  // No template was asked for and none is remembered, so the configured transcriber default
  // applies. Its name and prompt text are written into the row along with its id.
  EXPECT_EQ(item.promptID, QStringLiteral("summary"));
  EXPECT_EQ(item.promptName, QStringLiteral("Summary"));
  EXPECT_EQ(item.promptText, QStringLiteral("Summarise."));
  EXPECT_FALSE(item.diarize);
  EXPECT_EQ(handedOver, QList<QUuid>{item.id});
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_IMPORT id=") + item.id.toString(QUuid::WithoutBraces).toUpper()));
  ASSERT_EQ(outcomes().size(), 1u);
  // The whole map is compared, so a further key, such as the file's name, would fail the test.
  EXPECT_EQ(outcomes()[0], (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("accepted")},
                                        {QStringLiteral("template"), QStringLiteral("summary")},
                                        {QStringLiteral("diarize"), false}}));
  // The configured choice was used, so nothing about it was stored or sent.
  EXPECT_FALSE(MeetStoreSettings::diarizeChoice().has_value());
  EXPECT_TRUE(telemetry.of(EventType::meetingSpeakerToggle).empty());
}

TEST_F(TranscriberControllerTest, TheTypeIsTheLastExtensionAndTheTitleEverythingBeforeIt) {
  struct Case {
    const char* file;
    Kind outcome;
    const char* title;
  };
  // Only the last extension counts: "archive.tar.gz" passes as "gz" and keeps "archive.tar" as its
  // title, and a name without a dot has no type to accept. A null title marks the refused cases.
  const Case cases[] = {
      {"notes.final.wav", Kind::accepted, "notes.final"},
      {"archive.tar.gz", Kind::accepted, "archive.tar"},
      {"Voice Memo.WAV", Kind::accepted, "Voice Memo"},
      {"recording", Kind::unsupportedType, nullptr},
      {"clip.m4a", Kind::unsupportedType, nullptr},
  };
  MeetingStore& store = MeetingStore::shared();
  for (const Case& c : cases) {
    const QString path = sourceFile(QString::fromUtf8(c.file));
    EXPECT_EQ(import(path).kind, c.outcome) << c.file;
    if (!c.title) continue;
    // Waits for this case's own file at the top of the list; otherwise the title check could still
    // read the row of the case before.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] {
      return !store.transcriberRows().isEmpty() &&
             store.transcriberRows().first().sourceFilename == QString::fromUtf8(c.file);
    })) << c.file;
    EXPECT_EQ(store.transcriberRows().first().title, QString::fromUtf8(c.title));
  }
  EXPECT_EQ(outcomes().back().value(QStringLiteral("outcome")), QStringLiteral("unsupported"));
}

TEST_F(TranscriberControllerTest, AFileOfExactlyTheLimitPassesAndOneByteMoreIsTooLarge) {
  // The limit counts a megabyte as 1,000,000 bytes: 12.9 of them are 12,900,000, and a file of
  // exactly that size is still allowed.
  EXPECT_EQ(import(sourceFile(QStringLiteral("limit.mp3"), 12'900'000)), Outcome::of(Kind::accepted));
  const QStringList foldersAfterAccepted = sessionFolders();
  EXPECT_EQ(foldersAfterAccepted.size(), 1);

  // The outcome carries the limit in whole megabytes, cut and not rounded: 12.9 is reported as 12.
  EXPECT_EQ(import(sourceFile(QStringLiteral("over.mp3"), 12'900'001)), Outcome::of(Kind::tooLarge, 12));
  // The same list as before: the refused file left no folder, and the accepted one kept its own.
  EXPECT_EQ(sessionFolders(), foldersAfterAccepted);
  // A refused import reports its outcome alone, without template or speaker choice.
  EXPECT_EQ(outcomes().back(), (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("too_large")}}));
}

// The copy waits its turn on a thread of its own while the main thread goes
// on; its progress reaches the caller on the main thread, from the queued 0
// to the whole file.
TEST_F(TranscriberControllerTest, TheCopyRunsOnItsOwnThreadAndReportsProgressOnTheMainOne) {
  const std::thread::id copyThread = holdCopies();
  EXPECT_NE(copyThread, std::this_thread::get_id());
  const qint64 size = 3'500'000;
  // Both locals are written by the progress callback, so they have to outlive the import, which is
  // run to its end within this test.
  std::vector<qint64> reports;
  bool allOnMain = true;
  auto task = TranscriberController::shared().importAudioFile(
      sourceFile(QStringLiteral("long.mp3"), size), std::nullopt, std::nullopt, [&](qint64 copied, qint64 total) {
        reports.push_back(copied);
        // Once false it stays false, so a single report from another thread fails the test.
        allOnMain = allOnMain && MainQueue::isMainThread();
        EXPECT_EQ(total, size);
      });
  // Lets the report of the queued copy arrive before the list of reports is checked.
  TestEnvironment::processEvents();
  // Held on that thread, the copy has not begun: nothing of it yet.
  EXPECT_FALSE(task.isReady());
  EXPECT_EQ(reports, std::vector<qint64>{0});
  // The session folder is made before the copy gets its turn, so here it exists and is still
  // empty.
  ASSERT_EQ(sessionFolders().size(), 1);
  EXPECT_TRUE(QDir(QDir(MeetPaths::audioRoot()).filePath(sessionFolders().front())).isEmpty());

  release();
  EXPECT_EQ(runTask(std::move(task)), Outcome::of(Kind::accepted));
  // Reports still waiting in the event loop when the task ends are delivered here, before the last
  // one is checked.
  TestEnvironment::processEvents();
  EXPECT_TRUE(allOnMain);
  EXPECT_EQ(reports.back(), size);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  // Percentages from 0 to 100 are 101 values, and the 0 reported while the copy was queued makes
  // 102.
  EXPECT_LE(reports.size(), 102u);  // at most once per percent
}

// While its copy runs, an import names its folder as one in use (the audio
// janitor must not take it for abandoned), and stops naming it however the
// import ends.
TEST_F(TranscriberControllerTest, AnImportUnderWayNamesItsFolderUntilItEnds) {
  // Keeps the import unfinished while the test looks at its folder; the returned thread id is not
  // needed here.
  holdCopies();
  auto task = TranscriberController::shared().importAudioFile(sourceFile(QStringLiteral("call.mp3")), std::nullopt,
                                                              std::nullopt);
  TestEnvironment::processEvents();
  ASSERT_FALSE(task.isReady());
  ASSERT_EQ(sessionFolders().size(), 1);
  // The folder is named after the import's id, so its name can be parsed back and compared with
  // the set.
  EXPECT_EQ(TranscriberController::importsInProgress(), QSet<QUuid>{QUuid::fromString(sessionFolders().front())});
  release();
  EXPECT_EQ(runTask(std::move(task)), Outcome::of(Kind::accepted));
  EXPECT_TRUE(TranscriberController::importsInProgress().isEmpty());

  // The failing path matters too: an id left in the set would keep its folder counted as in use.
  EXPECT_EQ(import(QStringLiteral("/nonexistent/gone.mp3")), Outcome::of(Kind::copyFailed));
  EXPECT_TRUE(TranscriberController::importsInProgress().isEmpty());
}

// The size read before the copy is no promise: a file that grows past the
// limit while it waits is refused all the same, and its partial copy goes.
TEST_F(TranscriberControllerTest, AFileThatGrowsPastTheLimitIsRefusedWhileCopied) {
  // The hold opens the gap between the size check and the copy, in which the file can grow.
  holdCopies();
  // Exactly at the limit, so the check made before the copy lets it through.
  const QString source = sourceFile(QStringLiteral("live.mp3"), 12'900'000);
  auto task = TranscriberController::shared().importAudioFile(source, std::nullopt, std::nullopt);
  TestEnvironment::processEvents();
  ASSERT_FALSE(task.isReady());
  {
    // The inner block closes the file, so its four extra bytes are written out before the copy is
    // released: 12,900,004 against a limit of 12,900,000.
    QFile growing(source);
    ASSERT_TRUE(growing.open(QIODevice::Append));
    growing.write("more");
  }
  release();
  // The caller gets the same outcome as for a file that was too large from the start.
  EXPECT_EQ(runTask(std::move(task)), Outcome::of(Kind::tooLarge, 12));
  EXPECT_TRUE(sessionFolders().isEmpty());
  EXPECT_EQ(finished(MeetingDatabase::shared().totalCount(MeetJobKind::transcriber)).value(), 0);
  EXPECT_EQ(outcomes().back(), (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("too_large")}}));
}

TEST_F(TranscriberControllerTest, AMissingFileFailsWithoutALogLineOrAFolder) {
  LogCapture log;
  EXPECT_EQ(import(QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("gone.mp3"))), Outcome::of(Kind::copyFailed));
  // The missing source is noticed before any folder is made: not even the audio root exists.
  EXPECT_FALSE(QFileInfo::exists(MeetPaths::audioRoot()));
  EXPECT_FALSE(log.contains(QStringLiteral("transcriber import copy failed")));
  EXPECT_EQ(outcomes().back(), (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("copy_failed")}}));
}

TEST_F(TranscriberControllerTest, AFolderThatCannotBeMadeFailsTheCopyAndLeavesNothing) {
  // A file where the audio root should be.
  QDir().mkpath(QFileInfo(MeetPaths::audioRoot()).path());
  // A regular file at this path means no directory can be created below it, which makes the
  // session folder fail whatever rights the test runs with.
  QFile blocker(MeetPaths::audioRoot());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  LogCapture log;
  EXPECT_EQ(import(sourceFile(QStringLiteral("a.mp3"))), Outcome::of(Kind::copyFailed));
  // Here the failure is logged, unlike that of a missing source file.
  EXPECT_TRUE(log.contains(QStringLiteral("transcriber import copy failed")));
  EXPECT_EQ(finished(MeetingDatabase::shared().totalCount(MeetJobKind::transcriber)).value(), 0);
  // The template is remembered for accepted imports only, so a failed copy must leave the setting
  // unset.
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber).has_value());
}

TEST_F(TranscriberControllerTest, ARowThatCannotBeWrittenRemovesTheCopyAndIsReportedAsAnError) {
  // The trigger refuses the INSERT inside the database. By then the file has been copied, so the
  // import has to remove its folder again.
  execOnMeetingsFile(QStringLiteral(
      "CREATE TRIGGER refuse_items BEFORE INSERT ON meet_items BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  bool handedOver = false;
  TranscriberController::shared().onItemQueued = [&](QUuid) { handedOver = true; };
  PostCounter changes(NotificationName::meetingHistoryDidChange);
  LogCapture log;

  // An explicit speaker choice is passed so that the last check can show it was not stored for an
  // import that failed.
  EXPECT_EQ(import(sourceFile(QStringLiteral("Interview.mp3")), std::nullopt, true), Outcome::of(Kind::saveFailed));
  EXPECT_TRUE(sessionFolders().isEmpty());
  EXPECT_FALSE(handedOver);
  // Without a stored row there is nothing new to list, so no notice may go out.
  EXPECT_EQ(changes.count, 0);
  EXPECT_TRUE(log.contains(QStringLiteral("transcriber persist failed")));
  EXPECT_EQ(outcomes().back(), (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("save_failed")}}));
  // Nothing of an accepted import happened: no remembered pick, no choice.
  EXPECT_FALSE(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber).has_value());
  EXPECT_FALSE(MeetStoreSettings::diarizeChoice().has_value());
}

TEST_F(TranscriberControllerTest, AnUnknownTemplateFallsBackToTheDefaultWhichIsThenRemembered) {
  // Neither the remembered template nor the requested one exists in the configuration, which
  // leaves the default "summary". It then replaces the stale remembered id.
  MeetStoreSettings::shared().setLastTemplateID(MeetJobKind::transcriber, QStringLiteral("deleted-one"));
  EXPECT_EQ(import(sourceFile(QStringLiteral("a.mp3")), QStringLiteral("no-such-template"), true),
            Outcome::of(Kind::accepted));
  EXPECT_EQ(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber), QStringLiteral("summary"));
  EXPECT_EQ(outcomes().back().value(QStringLiteral("template")), QStringLiteral("summary"));

  // A chosen template is taken as it is.
  EXPECT_EQ(import(sourceFile(QStringLiteral("b.mp3")), QStringLiteral("notes")), Outcome::of(Kind::accepted));
  // "notes" is the default for meetings, yet a transcriber import may use it and remembers it
  // under its own kind.
  EXPECT_EQ(MeetStoreSettings::lastTemplateID(MeetJobKind::transcriber), QStringLiteral("notes"));
}

TEST_F(TranscriberControllerTest, TheSpeakerChoiceIsStoredReportedAndAnnouncedOnlyWhenItChanges) {
  TranscriberController& controller = TranscriberController::shared();
  PostCounter settings(NotificationName::meetingSettingsDidChange);
  LogCapture log;
  // Nothing is stored yet, so this is the configured default, false.
  EXPECT_FALSE(controller.lastDiarizeChoice());

  // Equal to the choice already in force, so nothing is stored and no notice is sent; the setting
  // stays empty instead of holding false.
  controller.setDiarizeChoice(false);
  EXPECT_FALSE(MeetStoreSettings::diarizeChoice().has_value());
  EXPECT_EQ(settings.count, 0);

  // This differs from the choice in force, so it is stored, logged, reported and announced, once
  // each.
  controller.setDiarizeChoice(true);
  EXPECT_EQ(MeetStoreSettings::diarizeChoice(), true);
  EXPECT_TRUE(log.contains(QStringLiteral("MEET_DIARIZE_CHOICE kind=transcriber value=1")));
  EXPECT_EQ(telemetry.of(EventType::meetingSpeakerToggle),
            (std::vector<QVariantMap>{{{QStringLiteral("kind"), QStringLiteral("transcriber")},
                                       {QStringLiteral("enabled"), true}}}));
  EXPECT_EQ(settings.count, 1);

  // An import with an explicit choice stores it like the switch does.
  EXPECT_EQ(import(sourceFile(QStringLiteral("a.mp3")), std::nullopt, false), Outcome::of(Kind::accepted));
  // A stored false is not the same as no stored choice, even though the configured default is
  // false too.
  EXPECT_EQ(MeetStoreSettings::diarizeChoice(), false);
}

// With both meeting switches off and no meetings file, opening the stores,
// their change notices and a refused import leave no meetings folder.
TEST(TranscriberWithoutMeetingsTest, NothingCreatesTheMeetingsFolder) {
  // Stands outside the fixture, whose SetUp loads a configuration with templates; this test needs
  // both switches off from the start.
  TestService service;
  KeptTelemetry telemetry;
  useMeetConfig(service, MeetConfigDocuments::switches(false, false));
  // The precondition of the whole test: if the database might be touched, a folder found later
  // would prove nothing.
  ASSERT_FALSE(MeetSnapshotCache::mayTouchDatabase());
  const QString meetingsFolder = QDir(AppPaths::applicationSupportDir()).filePath(QStringLiteral("meetnotetaker"));

  MeetingStore& store = MeetingStore::shared();
  MeetTemplateStore& templates = MeetTemplateStore::shared();
  NotificationCenter::defaultCenter().post(NotificationName::meetingHistoryDidChange);
  NotificationCenter::defaultCenter().post(NotificationName::meetConfigDidChange);
  // Page loads still succeed with the database out of bounds; they simply bring no rows.
  EXPECT_TRUE(runTask(store.loadPage(MeetJobKind::transcriber, true)));
  EXPECT_TRUE(runTask(store.loadMoreIfNeeded(MeetJobKind::meeting, std::nullopt)));
  (void)templates.defaultTemplate(MeetJobKind::transcriber);
  (void)TranscriberController::shared().lastDiarizeChoice();
  // A fixed pause of 200 ms, so that work set off by the two notices has run before the folder is
  // looked for.
  TestEnvironment::waitUntil([] { return false; }, std::chrono::milliseconds(200));

  EXPECT_TRUE(store.transcriberRows().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(meetingsFolder));
}

// A file larger than the free space of the disk is refused before anything
// is copied (a sparse file: it takes no room where it is).
TEST(TranscriberFreeSpaceTest, AFileLargerThanTheFreeSpaceIsRefusedBeforeItIsCopied) {
  TestService service;
  KeptTelemetry telemetry;
  // The size limit is 100,000,000 MB, or 100 TB, so that the free space and not the limit should
  // refuse the file.
  useMeetConfig(service, R"({"upload":{"allowedExtensions":["wav"],"transcriberMaxFileMb":100000000}})");
  const QString dir = QDir(TestEnvironment::homeDir()).filePath(QStringLiteral("Music"));
  QDir().mkpath(dir);
  const qint64 free = QStorageInfo(dir).bytesAvailable();
  // A volume that reported no free space would give no usable size for the test file.
  ASSERT_GT(free, 0);
  const QString source = QDir(dir).filePath(QStringLiteral("archive.wav"));
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One gigabyte beyond the free space, so that space freed by other programs meanwhile is
    // unlikely to make the file fit.
    ASSERT_TRUE(file.resize(free + 1'000'000'000));
  }
  LogCapture log;
  EXPECT_EQ(runTask(TranscriberController::shared().importAudioFile(source, std::nullopt, std::nullopt)),
            Outcome::of(Kind::diskFull));
  // The refusal comes before a session folder is made, so there is none to clean up.
  EXPECT_TRUE(QDir(MeetPaths::audioRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("transcriber import refused")));
  EXPECT_EQ(telemetry.of(EventType::transcriberImport).back(),
            (QVariantMap{{QStringLiteral("outcome"), QStringLiteral("disk_full")}}));
}

// The import needs the file's size plus the recordings' stop floor free on
// the meeting volume; a volume it cannot read lets the copy try.
TEST_F(TranscriberControllerTest, TheFreeSpaceOfTheMeetingVolumeMustHoldTheFileAndTheFloor) {
  // The floor is configured in megabytes and may be a fraction, so it is rounded to whole bytes
  // before it enters the exact sums below.
  const qint64 floorBytes =
      std::llround(MeetConfigStore::shared().current().disk.stopFloorMb * 1'000'000.0);
  // With a floor of zero the cases could not show that it is added to the file's size.
  ASSERT_GT(floorBytes, 0);
  const qint64 size = 5000;
  struct Case {
    const char* name;
    std::optional<qint64> free;
    Kind outcome;
  };
  // With a floor of F bytes, 5000 + F - 1 free bytes are refused and 5000 + F are enough, so the
  // comparison includes equality. An empty value stands for a volume that could not be read.
  const Case cases[] = {
      {"a byte short", size + floorBytes - 1, Kind::diskFull},
      {"exactly enough", size + floorBytes, Kind::accepted},
      {"unreadable", std::nullopt, Kind::accepted},
  };
  for (const Case& c : cases) {
    QString measured;
    // Replaced in each round, because the reader refers to that round's case and to its own record
    // of the folder asked about.
    MeetFreeSpace::setReaderForTesting([&](const QString& folder) {
      measured = folder;
      return c.free;
    });
    EXPECT_EQ(import(sourceFile(QStringLiteral("call.mp3"), size)), Outcome::of(c.outcome)) << c.name;
    // The space is measured at the meeting volume's anchor, not in the folder of the source file.
    EXPECT_EQ(measured, MeetPaths::volumeAnchor()) << c.name;
  }
  // Two of the three cases are accepted, and each accepted import has its own folder although the
  // source name is the same.
  EXPECT_EQ(sessionFolders().size(), 2) << "the refused import left no folder";
}
