#pragma once

// What the meeting benchmarks share: waiting for the database, and the words
// their made-up meetings are spoken in.

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_transcript.h"

#include <QDateTime>
#include <QFuture>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

namespace MeetingFixtures {

template <class T>
T finished(QFuture<T> future) {
  future.waitForFinished();
  return future.result();
}

inline const QStringList& vocabulary() {
  static const QStringList words = QStringLiteral(
                                       "we should move the release to next week because the build is not ready yet "
                                       "and the customer asked for more time on the budget review so let us plan "
                                       "another call with design marketing and support about the roadmap")
                                       .split(QLatin1Char(' '));
  return words;
}

// Finished meeting number `index`, ten minutes after the one before it from
// `firstSecond` on (every fourth a transcribed file), with its summary; the
// benchmarks add the transcript in the form they read.
inline MeetItem weeklySync(int index, qint64 firstSecond) {
  const QDateTime created = QDateTime::fromSecsSinceEpoch(firstSecond + index * 600, QTimeZone::utc());
  MeetItem item;
  item.id = QUuid::createUuid();
  item.kind = index % 4 == 0 ? MeetJobKind::transcriber : MeetJobKind::meeting;
  item.createdAt = created;
  item.status = MeetItemStatus::ready;
  item.title = QStringLiteral("Weekly sync %1").arg(index);
  item.durationSeconds = 360;
  item.remoteJobID = QStringLiteral("job-%1").arg(index);
  item.summary = QStringLiteral("## Decisions\n- The release moves a week.\n- Budget review on Friday.");
  item.finishedAt = created.addSecs(400);
  item.audioUploaded = true;
  return item;
}

// `utterances` lines of four seconds each by four speakers in turn, each
// `line` with its number filled in.
inline MeetTranscript spokenTranscript(int utterances, const QString& line) {
  MeetTranscript t;
  for (int i = 0; i < utterances; ++i) {
    const double start = i * 4.0;
    t.utterances.append(
        MeetUtterance{i, QStringLiteral("speaker_%1").arg((i / 3) % 4), line.arg(i), start, start + 3.5});
  }
  return t;
}

}  // namespace MeetingFixtures
