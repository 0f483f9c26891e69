#pragma once

#include "meetings/store/meet_raw_value.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

// The piece settings of one live meeting as the service sent them.
struct MeetLiveSettings {
  double chunkSeconds = 0;
  double overlapSeconds = 0;
  double minChunkSeconds = 0;
  double maxChunkSeconds = 0;
  double maxChunkMB = 0;
  qint64 maxChunks = 0;  // below 1: no limit
  double maxHours = 0;
  double uploadLinkSeconds = 0;
  double appPollMs = 0;

  bool operator==(const MeetLiveSettings&) const = default;
};

// One cut piece of a live meeting.
struct MeetLiveChunk {
  qint64 number = 0;
  double startSeconds = 0;
  double durationSeconds = 0;
  qint64 bytes = 0;  // 0 when cutting the piece failed
  bool isLast = false;
  bool uploaded = false;
  bool noticed = false;
  std::optional<QString> refusedReason;  // never sent: the service's code or "cut_failed"

  bool operator==(const MeetLiveChunk&) const = default;
};

// One stretch of the recording the live result lacks.
struct MeetLiveGap {
  double fromSeconds = 0;
  double toSeconds = 0;
  QString reason;

  bool operator==(const MeetLiveGap&) const = default;
};

// Where one piece is posted: a pre-signed address with the form fields that
// must go with the file. Kept in memory only, never stored.
struct MeetLiveUploadLink {
  QUrl url;
  QMap<QString, QString> fields;
  QDateTime expiresAt;

  // True while now + margin seconds is strictly before the expiry.
  bool isUsable(const QDateTime& now, double margin = 10) const;
  // The same against the process clock's now.
  bool isUsable() const;

  bool operator==(const MeetLiveUploadLink&) const = default;
};

// The live-upload record of a meeting item, stored as JSON in its row. The
// JSON form is a file format that records of earlier runs are read in, so it
// is fixed key by key.
struct MeetLiveRecord {
  enum class Phase { opening, open, ending, closing, done, fellBack };

  Phase phase = Phase::opening;
  std::optional<QString> meetingID;
  std::optional<MeetLiveSettings> settings;
  QList<MeetLiveChunk> chunks;  // ascending number
  std::optional<QDateTime> callEndedAt;
  std::optional<double> recordingSeconds;
  std::optional<bool> complete;
  QList<MeetLiveGap> missing;
  bool summaryMissing = false;
  std::optional<QString> fallbackReason;
  std::optional<bool> summaryRetryBlocked;

  // The largest piece number plus one; 0 without pieces.
  qint64 nextChunkNumber() const;
  // The first piece with that number.
  std::optional<MeetLiveChunk> chunk(qint64 number) const;
  // Replaces the first piece with the same number in place, else appends it
  // and keeps the pieces ordered by number.
  void upsert(const MeetLiveChunk& piece);
  // Pieces not refused that are not both uploaded and noticed, in order.
  QList<MeetLiveChunk> unsentChunks() const;

  // Compact UTF-8 JSON; none when a number has no JSON form (not finite).
  std::optional<QByteArray> encode() const;
  // None when the text breaks any reading rule; unknown keys are ignored.
  static std::optional<MeetLiveRecord> decode(const QByteArray& json);

  bool operator==(const MeetLiveRecord&) const = default;
};

QString rawValue(MeetLiveRecord::Phase phase);
template <>
std::optional<MeetLiveRecord::Phase> fromRawValue<MeetLiveRecord::Phase>(const QString& raw);
