#pragma once

#include "meetings/policy/meet_item_status.h"
#include "meetings/store/meet_live_record.h"
#include "meetings/store/meet_raw_value.h"
#include "meetings/store/meet_transcript.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <optional>

// The value types of meeting work, passed by value between the recording,
// upload, live, summary, query and view components and stored by the
// meetings database. Raw values are the stored and sent strings.

enum class MeetJobKind { meeting, transcriber };

// Why a recording stopped other than by the user. The raw values are reason
// codes and pick the notice text in the error catalogue.
enum class MeetStopReason { capReached, diskFull, writeFailed, callEnded, silence, sleep, shutdown, appQuit };

// Whether a Resume action follows such a stop.
bool offersResume(MeetStopReason reason);

QString rawValue(MeetJobKind kind);
QString rawValue(MeetItemStatus status);
QString rawValue(MeetStopReason reason);
template <>
std::optional<MeetJobKind> fromRawValue<MeetJobKind>(const QString& raw);
template <>
std::optional<MeetItemStatus> fromRawValue<MeetItemStatus>(const QString& raw);
template <>
std::optional<MeetStopReason> fromRawValue<MeetStopReason>(const QString& raw);

// One meeting or transcriber item: one row of the meetings database. The
// first three fields never change after creation. Build it with designated
// initialisers in this order; only attempts, diarize, audioUploaded and live
// may be left out.
struct MeetItem {
  QUuid id;  // also names the item's audio folder
  MeetJobKind kind = MeetJobKind::meeting;
  QDateTime createdAt;
  MeetItemStatus status = MeetItemStatus::queued;
  QString title;
  std::optional<double> durationSeconds;
  std::optional<QString> sourceFilename;  // the imported file's name
  std::optional<QString> audioPath;       // the file to upload
  std::optional<QString> remoteJobID;
  std::optional<QString> transcript;      // plain text
  std::optional<QString> transcriptJSON;  // MeetTranscript's JSON form
  std::optional<QString> summary;         // markdown
  std::optional<QString> failureReason;   // reason code
  std::optional<QDateTime> finishedAt;
  std::optional<QString> stopReason;  // a MeetStopReason raw value; none when the user stopped
  qint64 attempts = 0;
  std::optional<QString> promptID;
  std::optional<QString> promptName;
  std::optional<QString> promptText;
  bool diarize = false;
  bool audioUploaded = false;  // the audio reached the job of remoteJobID
  std::optional<QString> lastError;
  std::optional<MeetLiveRecord> live;

  // None without stored JSON or when it does not decode.
  std::optional<MeetTranscript> decodedTranscript() const;
  // A failed item whose audio is on the service, or whose audio file or a
  // recorded track is still on disk. Looks at the disk.
  bool canRetry() const;
  // The microphone or the system track of the item's folder is on disk.
  bool hasSourceTracks() const;

  // The failure reason a stopped recording carries while it waits, in
  // status mixing with its tracks, for the free space its mix needs.
  static inline const QString waitingForSpaceReason = QStringLiteral("meet_waiting_for_space");
  bool waitsForSpace() const;

  bool operator==(const MeetItem&) const = default;
};

// The recording controller's state.
class MeetingSessionState {
 public:
  enum class Kind { recording, idle, mixing };

  static MeetingSessionState recording(const QDateTime& startedAt) { return {Kind::recording, startedAt}; }
  static MeetingSessionState idle() { return {Kind::idle, std::nullopt}; }
  static MeetingSessionState mixing() { return {Kind::mixing, std::nullopt}; }

  Kind kind() const { return kind_; }
  // Set only while recording.
  std::optional<QDateTime> startedAt() const { return startedAt_; }
  bool isActive() const { return kind_ != Kind::idle; }

  bool operator==(const MeetingSessionState&) const = default;

 private:
  MeetingSessionState(Kind kind, std::optional<QDateTime> startedAt) : kind_(kind), startedAt_(std::move(startedAt)) {}

  Kind kind_ = Kind::idle;
  std::optional<QDateTime> startedAt_;
};

// Whether a meeting may start now.
class MeetingStartCheck {
 public:
  enum class Kind {
    ok,
    featureDisabled,
    unsupportedOS,
    needsMicPermission,
    needsSystemAudioPermission,
    alreadyActive,
    diskLow
  };

  static MeetingStartCheck ok() { return {Kind::ok, 0}; }
  static MeetingStartCheck featureDisabled() { return {Kind::featureDisabled, 0}; }
  static MeetingStartCheck unsupportedOS() { return {Kind::unsupportedOS, 0}; }
  static MeetingStartCheck needsMicPermission() { return {Kind::needsMicPermission, 0}; }
  static MeetingStartCheck needsSystemAudioPermission() { return {Kind::needsSystemAudioPermission, 0}; }
  static MeetingStartCheck alreadyActive() { return {Kind::alreadyActive, 0}; }
  static MeetingStartCheck diskLow(qint64 freeMegabytes) { return MeetingStartCheck(Kind::diskLow, freeMegabytes); }

  Kind kind() const { return kind_; }
  // Only diskLow carries a number; 0 otherwise.
  qint64 freeMegabytes() const { return freeMegabytes_; }

  bool operator==(const MeetingStartCheck&) const = default;

 private:
  MeetingStartCheck(Kind kind, qint64 freeMegabytes) : kind_(kind), freeMegabytes_(freeMegabytes) {}

  Kind kind_ = Kind::ok;
  qint64 freeMegabytes_ = 0;
};

// The notice after a recording stopped by itself.
struct MeetAutoStopNotice {
  MeetStopReason reason = MeetStopReason::capReached;
  QUuid itemID;

  bool operator==(const MeetAutoStopNotice&) const = default;
};

// One finished item found by the ready-item search.
struct MeetReadyRow {
  // Where the search text was found.
  enum class Field { title, summary, transcript, speaker };

  QUuid id;
  MeetJobKind kind = MeetJobKind::meeting;
  QDateTime createdAt;
  QString title;
  std::optional<double> durationSeconds;
  std::optional<QString> summary;
  QList<Field> matchedIn;

  bool operator==(const MeetReadyRow&) const = default;
};

QString rawValue(MeetReadyRow::Field field);
template <>
std::optional<MeetReadyRow::Field> fromRawValue<MeetReadyRow::Field>(const QString& raw);

// The result of checking a summary template.
class MeetTemplateValidation {
 public:
  enum class Kind { valid, emptyName, emptyPrompt, promptTooLong };

  static MeetTemplateValidation valid() { return {Kind::valid, 0}; }
  static MeetTemplateValidation emptyName() { return {Kind::emptyName, 0}; }
  static MeetTemplateValidation emptyPrompt() { return {Kind::emptyPrompt, 0}; }
  static MeetTemplateValidation promptTooLong(qint64 limit) { return {Kind::promptTooLong, limit}; }

  Kind kind() const { return kind_; }
  // The allowed number of characters; only promptTooLong carries it.
  qint64 limit() const { return limit_; }

  bool operator==(const MeetTemplateValidation&) const = default;

 private:
  MeetTemplateValidation(Kind kind, qint64 limit) : kind_(kind), limit_(limit) {}

  Kind kind_ = Kind::valid;
  qint64 limit_ = 0;
};
