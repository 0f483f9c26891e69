/*
 * Pins down the stored form and the rules of a meeting item: the texts its enums are saved as,
 * which statuses are final, when a retry is allowed, where its files live and how its values
 * compare. Most tests start from the same failed item with no audio and change one thing at a
 * time. The retry tests also put real files in the application support folder, because the answer
 * depends on what is on disk at the time of the call. The last test covers the small session,
 * start check, notice and template values.
 */
#include "meetings/store/meet_item.h"

#include "meetings/store/meet_paths.h"
#include "platform/base/app_paths.h"
#include "tests/support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Every case's raw value names it again, and no other text names any case.
template <typename T>
void expectRawValues(const QList<std::pair<T, QString>>& table, const QStringList& strangers) {
  for (const auto& [value, raw] : table) {
    EXPECT_EQ(rawValue(value), raw);
    // The type is named explicitly because the text alone cannot tell which enum to read. The
    // result is an optional, so an unknown text differs from every case.
    EXPECT_EQ(fromRawValue<T>(raw), value) << raw.toStdString();
  }
  for (const QString& raw : strangers) {
    EXPECT_FALSE(fromRawValue<T>(raw).has_value()) << raw.toStdString();
  }
}

// Matching is exact: a capital letter, a trailing space, another spelling such as "canceled" or an
// empty text must give no value. Changing a raw value here would make text saved under the old one
// unreadable.
TEST(MeetItemModelTest, RawValuesRoundTripAndOtherTextsNameNothing) {
  expectRawValues<MeetJobKind>({{MeetJobKind::meeting, "meeting"}, {MeetJobKind::transcriber, "transcriber"}},
                               {"Meeting", "meeting ", "", "transcript"});
  expectRawValues<MeetItemStatus>({{MeetItemStatus::recording, "recording"},
                                   {MeetItemStatus::mixing, "mixing"},
                                   {MeetItemStatus::queued, "queued"},
                                   {MeetItemStatus::uploading, "uploading"},
                                   {MeetItemStatus::processing, "processing"},
                                   {MeetItemStatus::waitingForNetwork, "waitingForNetwork"},
                                   {MeetItemStatus::ready, "ready"},
                                   {MeetItemStatus::failed, "failed"},
                                   {MeetItemStatus::cancelled, "cancelled"}},
                                  {"Ready", "waitingfornetwork", "waiting_for_network", "canceled", ""});
  expectRawValues<MeetStopReason>({{MeetStopReason::capReached, "meet_cap_reached"},
                                   {MeetStopReason::diskFull, "meet_disk_full"},
                                   {MeetStopReason::writeFailed, "meet_write_failed"},
                                   {MeetStopReason::callEnded, "meet_call_ended"},
                                   {MeetStopReason::silence, "meet_silence"},
                                   {MeetStopReason::sleep, "meet_sleep"},
                                   {MeetStopReason::shutdown, "meet_shutdown"},
                                   {MeetStopReason::appQuit, "meet_app_quit"}},
                                  {"capReached", "MEET_SLEEP", "meet_"});
  expectRawValues<MeetReadyRow::Field>({{MeetReadyRow::Field::title, "title"},
                                        {MeetReadyRow::Field::summary, "summary"},
                                        {MeetReadyRow::Field::transcript, "transcript"},
                                        {MeetReadyRow::Field::speaker, "speaker"}},
                                       {"Title", "speakers"});
}

TEST(MeetItemModelTest, TerminalStatusesAndResumableStops) {
  // These six statuses and the three final ones below cover the nine in the raw value table. A new
  // status belongs in one of the two lists.
  for (MeetItemStatus status :
       {MeetItemStatus::recording, MeetItemStatus::mixing, MeetItemStatus::queued, MeetItemStatus::uploading,
        MeetItemStatus::processing, MeetItemStatus::waitingForNetwork}) {
    EXPECT_FALSE(isTerminal(status)) << rawValue(status).toStdString();
  }
  for (MeetItemStatus status : {MeetItemStatus::ready, MeetItemStatus::failed, MeetItemStatus::cancelled}) {
    EXPECT_TRUE(isTerminal(status)) << rawValue(status).toStdString();
  }
  // Resuming is offered for three of the eight stop reasons in the raw value table; the loop after
  // this one holds the other five.
  for (MeetStopReason reason : {MeetStopReason::callEnded, MeetStopReason::silence, MeetStopReason::sleep}) {
    EXPECT_TRUE(offersResume(reason)) << rawValue(reason).toStdString();
  }
  for (MeetStopReason reason :
       {MeetStopReason::capReached, MeetStopReason::diskFull, MeetStopReason::writeFailed, MeetStopReason::shutdown,
        MeetStopReason::appQuit}) {
    EXPECT_FALSE(offersResume(reason)) << rawValue(reason).toStdString();
  }
}

// The baseline has no job, no audio path and no tracks, so it cannot be retried until a test adds
// something. Each call makes a new id, which gives the item a session folder no earlier test has
// filled. Fields not named here, such as audioUploaded, keep their defaults.
MeetItem failedItem() {
  return MeetItem{
      .id = QUuid::createUuid(),
      .kind = MeetJobKind::meeting,
      .createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC),
      .status = MeetItemStatus::failed,
      .title = "Standup",
      .durationSeconds = 60.0,
      .sourceFilename = std::nullopt,
      .audioPath = std::nullopt,
      .remoteJobID = std::nullopt,
      .transcript = std::nullopt,
      .transcriptJSON = std::nullopt,
      .summary = std::nullopt,
      .failureReason = QStringLiteral("upload_failed"),
      .finishedAt = std::nullopt,
      .stopReason = std::nullopt,
  };
}

// Creates an empty file and its parent folders; an existing file is emptied. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(MeetItemModelTest, RetryNeedsAudioOnTheServiceOrOnDisk) {
  const QString audio = QDir(AppPaths::applicationSupportDir()).filePath("mixed.m4a");
  struct Case {
    const char* name;
    MeetItemStatus status;
    std::optional<QString> remoteJobID;
    bool audioUploaded;
    std::optional<QString> audioPath;
    bool audioExists;
    bool retry;
  };
  // Only failed items can be retried, and then in one of two ways. With a job id that is not empty
  // and the audio uploaded, no local file is needed: "job-1" with true gives a retry with nothing
  // on disk. Otherwise a file must really exist, since a stored path alone is not enough. The last
  // three rows have everything else in place and are turned down for their status.
  const Case cases[] = {
      {"job but audio not uploaded, nothing on disk", MeetItemStatus::failed, "job-1", false, std::nullopt, false,
       false},
      {"job with the audio uploaded", MeetItemStatus::failed, "job-1", true, std::nullopt, false, true},
      {"empty job id falls through to the files", MeetItemStatus::failed, "", true, std::nullopt, false, false},
      {"audio path without a file", MeetItemStatus::failed, std::nullopt, false, audio, false, false},
      {"audio file on disk", MeetItemStatus::failed, std::nullopt, false, audio, true, true},
      {"cancelled, audio uploaded", MeetItemStatus::cancelled, "job-1", true, audio, true, false},
      {"ready", MeetItemStatus::ready, "job-1", true, audio, true, false},
      {"queued", MeetItemStatus::queued, std::nullopt, false, audio, true, false},
  };
  for (const Case& c : cases) {
    // The rows share one path, so the file from an earlier row must go before a row that expects
    // none.
    QFile::remove(audio);
    if (c.audioExists) touch(audio);
    MeetItem item = failedItem();
    item.status = c.status;
    item.remoteJobID = c.remoteJobID;
    item.audioUploaded = c.audioUploaded;
    item.audioPath = c.audioPath;
    EXPECT_EQ(item.canRetry(), c.retry) << c.name;
  }
}

TEST(MeetItemModelTest, RecordedTracksAllowARetry) {
  // Either track is enough by itself, so each round creates just one of the two.
  for (const bool micTrack : {true, false}) {
    MeetItem item = failedItem();
    const auto [mic, system] = MeetPaths::trackURLs(item.id);
    EXPECT_FALSE(item.hasSourceTracks());
    EXPECT_FALSE(item.canRetry());
    touch(micTrack ? mic : system);
    EXPECT_TRUE(item.hasSourceTracks()) << micTrack;
    EXPECT_TRUE(item.canRetry()) << micTrack;
    // The track is still on disk here, so the status alone takes the retry away.
    item.status = MeetItemStatus::cancelled;
    EXPECT_FALSE(item.canRetry()) << micTrack;
  }
}

TEST(MeetItemModelTest, TracksLiveInTheItemsOwnFolder) {
  const QUuid id = QUuid::createUuid();
  const auto [mic, system] = MeetPaths::trackURLs(id);
  // The folder name is the id in upper case without braces. On a file system that tells case
  // apart, another spelling would miss the folders of existing items.
  const QString folder = QDir(AppPaths::applicationSupportDir())
                             .filePath("meetnotetaker/audio/" + id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(mic, folder + "/mic.m4a");
  EXPECT_EQ(system, folder + "/system.m4a");
  EXPECT_FALSE(QFileInfo::exists(folder)) << "working out the paths creates nothing";

  const auto created = MeetPaths::createSessionDirectory(id);
  // ASSERT rather than EXPECT, because the next line reads the optional, which must hold a value.
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, folder);
  EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  EXPECT_TRUE(MeetPaths::createSessionDirectory(id).has_value()) << "an existing folder is no error";
  // Puts a file in the folder, so the removal has to cope with a folder that is not empty.
  touch(mic);
  MeetPaths::removeSessionDirectory(id);
  EXPECT_FALSE(QFileInfo::exists(folder));
  // A second removal finds nothing and must simply return, so callers need not check for the
  // folder first.
  MeetPaths::removeSessionDirectory(id);
}

TEST(MeetItemModelTest, DecodedTranscript) {
  MeetItem item = failedItem();
  // An absent transcript and broken JSON give the same empty result, so a caller cannot tell them
  // apart from the return value.
  EXPECT_FALSE(item.decodedTranscript().has_value());
  item.transcriptJSON = QStringLiteral("{broken");
  EXPECT_FALSE(item.decodedTranscript().has_value());
  item.transcriptJSON = QStringLiteral(R"({"utterances":[{"id":3,"text":"Hi","start":0,"end":1}]})");
  const auto decoded = item.decodedTranscript();
  ASSERT_TRUE(decoded.has_value());
  // The stored utterance names no speaker, which must decode to an absent value and not to an
  // empty text.
  EXPECT_EQ(*decoded, (MeetTranscript{{{3, std::nullopt, "Hi", 0, 1}}}));
}

TEST(MeetItemModelTest, ItemsAreEqualOnlyWhenEveryFieldIs) {
  const MeetItem item = failedItem();
  EXPECT_EQ(item, item);
  EXPECT_EQ(item.attempts, 0);
  EXPECT_FALSE(item.diarize);
  EXPECT_FALSE(item.audioUploaded);
  EXPECT_FALSE(item.live.has_value());

  MeetItem changed = item;
  // An empty QString equals another empty QString, so the difference lies only in whether the
  // optional holds a value.
  changed.summary = QString();
  EXPECT_NE(changed, item) << "an empty summary is not an absent one";
  changed = item;
  // The same rule for the live record: one with only default values still differs from none.
  changed.live = MeetLiveRecord{};
  EXPECT_NE(changed, item);
  MeetItem sameLive = changed;
  EXPECT_EQ(sameLive, changed);
  sameLive.live->chunks.append(MeetLiveChunk{});
  EXPECT_NE(sameLive, changed) << "the live record is compared by its own fields";
}

TEST(MeetItemModelTest, SessionStatesAndStartChecks) {
  const QDateTime t1 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  const QDateTime t2 = t1.addSecs(5);
  EXPECT_EQ(MeetingSessionState::recording(t1), MeetingSessionState::recording(t1));
  // The start time is part of the value, so two recording states begun five seconds apart are
  // different states.
  EXPECT_NE(MeetingSessionState::recording(t1), MeetingSessionState::recording(t2));
  EXPECT_NE(MeetingSessionState::recording(t1), MeetingSessionState::mixing());
  EXPECT_EQ(MeetingSessionState::idle(), MeetingSessionState::idle());
  EXPECT_TRUE(MeetingSessionState::recording(t1).isActive());
  EXPECT_TRUE(MeetingSessionState::mixing().isActive());
  EXPECT_FALSE(MeetingSessionState::idle().isActive());
  EXPECT_EQ(MeetingSessionState::recording(t1).startedAt(), t1);

  // The free space counts in the comparison, so a changed amount makes a different check even
  // though the kind is the same.
  EXPECT_NE(MeetingStartCheck::diskLow(100), MeetingStartCheck::diskLow(200));
  EXPECT_EQ(MeetingStartCheck::diskLow(100), MeetingStartCheck::diskLow(100));
  EXPECT_EQ(MeetingStartCheck::diskLow(100).freeMegabytes(), 100);
  EXPECT_NE(MeetingStartCheck::ok(), MeetingStartCheck::featureDisabled());
  EXPECT_EQ(MeetingStartCheck::alreadyActive().kind(), MeetingStartCheck::Kind::alreadyActive);

  const QUuid id = QUuid::createUuid();
  // The outer parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ((MeetAutoStopNotice{MeetStopReason::silence, id}), (MeetAutoStopNotice{MeetStopReason::silence, id}));
  EXPECT_NE((MeetAutoStopNotice{MeetStopReason::silence, id}), (MeetAutoStopNotice{MeetStopReason::sleep, id}));
  EXPECT_NE((MeetAutoStopNotice{MeetStopReason::silence, id}),
            (MeetAutoStopNotice{MeetStopReason::silence, QUuid::createUuid()}));

  // As with the disk check, the limit carried by the value takes part in the comparison.
  EXPECT_NE(MeetTemplateValidation::promptTooLong(10), MeetTemplateValidation::promptTooLong(20));
  EXPECT_EQ(MeetTemplateValidation::promptTooLong(10).limit(), 10);
  EXPECT_NE(MeetTemplateValidation::emptyName(), MeetTemplateValidation::emptyPrompt());
}

}  // namespace
