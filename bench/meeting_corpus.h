#pragma once

// 10,000 finished meetings of realistic English for the meeting benchmarks:
// words drawn with Zipf's law from the few thousand words of real English
// text on every Debian system (its licence texts, ranked by how often each
// word occurs there), in sentences of varied length, spoken by four people.
// Most meetings last about six minutes; every fiftieth is two hours long
// (3,000 lines). Seeded once through the product's own writes into a file
// under the user's cache folder (about 1 GB, outside every build and
// checkout), which later runs reuse.

#include "bench/meeting_fixtures.h"
#include "meetings/store/meeting_database.h"
#include "zoved_bench_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace MeetingCorpus {

constexpr int storedMeetings = 10'000;
constexpr int shortMeetingLines = 150;
constexpr int longMeetingLines = 3'000;
constexpr int longMeetingEvery = 50;
const qint64 firstSecond = 1'700'000'000;

// Words of the searches the benchmarks time, beside the common ones the
// text is made of: one meeting in 500 mentions the rare word, one in 100
// has a speaker named "Ann Rivera <number>".
inline const QString rareWord = QStringLiteral("kubernetes");
inline bool mentionsRareWord(int index) { return index % 500 == 0; }
inline bool hasNamedSpeaker(int index) { return index % 100 == 0; }
inline QString speakerName(int index) { return QStringLiteral("Ann Rivera %1").arg(index); }
inline bool isLong(int index) { return index % longMeetingEvery == longMeetingEvery / 2; }

// Real English words, most frequent first.
inline const QStringList& rankedWords() {
  static const QStringList words = [] {
    QHash<QString, int> counts;
    static const QRegularExpression word(QStringLiteral("[a-z]+"));
    const QDir licences(QStringLiteral("/usr/share/common-licenses"));
    for (const QString& name : licences.entryList(QDir::Files, QDir::Name)) {
      QFile file(licences.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) continue;
      const QString text = QString::fromUtf8(file.readAll()).toLower();
      for (auto match = word.globalMatch(text); match.hasNext();) ++counts[match.next().captured()];
    }
    QStringList ranked;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      if (it.value() >= 2) ranked.append(it.key());
    }
    std::sort(ranked.begin(), ranked.end(), [&counts](const QString& a, const QString& b) {
      return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
    });
    if (ranked.size() < 1'000) {
      std::fprintf(stderr, "meeting corpus: too few English words in /usr/share/common-licenses\n");
      std::abort();
    }
    return ranked;
  }();
  return words;
}

// Draws words with probability 1/rank.
class WordSource {
 public:
  explicit WordSource(quint32 seed) : random_(seed) {
    double sum = 0;
    for (qsizetype r = 0; r < rankedWords().size(); ++r) cumulative_.push_back(sum += 1.0 / double(r + 1));
  }

  const QString& word() {
    const double x = random_.generateDouble() * cumulative_.back();
    const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin();
    return rankedWords()[std::min<qsizetype>(at, rankedWords().size() - 1)];
  }

  // 4 to 18 words, the first capitalised, ending in a full stop or a
  // question mark, a comma now and then.
  QString sentence() {
    const int length = 4 + int(random_.bounded(15));
    QString text;
    for (int i = 0; i < length; ++i) {
      if (i > 0) text += random_.bounded(12) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
      text += word();
    }
    text[0] = text[0].toUpper();
    text += random_.bounded(6) == 0 ? QLatin1Char('?') : QLatin1Char('.');
    return text;
  }

  quint32 bounded(quint32 n) { return random_.bounded(n); }

 private:
  QRandomGenerator random_;
  std::vector<double> cumulative_;
};

inline MeetTranscript transcriptFor(int index, WordSource& words) {
  const int lines = isLong(index) ? longMeetingLines : shortMeetingLines - 30 + int(words.bounded(61));
  MeetTranscript transcript;
  transcript.utterances.reserve(lines);
  for (int u = 0; u < lines; ++u) {
    QString text = words.sentence();
    if (words.bounded(3) == 0) text += QLatin1Char(' ') + words.sentence();
    if (mentionsRareWord(index) && u == lines / 2) text += QStringLiteral(" We moved it to ") + rareWord + u'.';
    const double start = u * 4.0;
    transcript.utterances.append(MeetUtterance{.id = u,
                                               .speaker = QStringLiteral("speaker_%1").arg((u / 2) % 4),
                                               .text = std::move(text),
                                               .start = start,
                                               .end = start + 3.5});
  }
  return transcript;
}

inline MeetItem meetingAt(int index, WordSource& words) {
  MeetItem item = MeetingFixtures::weeklySync(index, firstSecond);
  const MeetTranscript transcript = transcriptFor(index, words);
  item.title = words.sentence().chopped(1);
  if (item.title.size() > 60) item.title.truncate(60);
  item.durationSeconds = transcript.utterances.last().end;
  item.audioPath = QStringLiteral("/tmp/meet/%1/mixed.m4a").arg(index);
  item.transcript = transcript.plainText();
  item.transcriptJSON = QString::fromUtf8(transcript.encode().value_or(QByteArray()));
  QStringList summary{QStringLiteral("## Decisions")};
  for (int i = 0; i < 4; ++i) summary.append(QStringLiteral("- ") + words.sentence());
  item.summary = summary.join(u'\n');
  item.promptID = QStringLiteral("builtin.general");
  item.promptName = QStringLiteral("General");
  item.promptText = QStringLiteral("Summarise the meeting.");
  return item;
}

// The creation time of meeting `index`.
inline QDateTime createdAt(int index) { return MeetingFixtures::weeklySync(index, firstSecond).createdAt; }

// The seeded file, made on first use: written under another name and renamed
// when complete, so an interrupted seeding is started afresh next time. The
// name carries the schema version; a file of an older one would be migrated
// by the first open.
inline const QString& seededFile() {
  static const QString path = [] {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation))
                               .filePath(QStringLiteral("zoved-bench"));
    QDir().mkpath(folder);
    const QString file =
        QDir(folder).filePath(QStringLiteral("meetings-realistic-v%1.sqlite").arg(MeetingDatabase::schemaVersion));
    if (QFileInfo::exists(file)) return file;
    const QString partial = file + QStringLiteral(".partial");
    for (const QString& stale : {partial, partial + QStringLiteral("-wal"), partial + QStringLiteral("-shm")})
      QFile::remove(stale);
    std::fprintf(stderr, "meeting corpus: seeding %d meetings into %s (once)\n", storedMeetings,
                 qPrintable(file));
    {
      MeetingDatabase db(partial);
      WordSource words(2026);
      QFuture<MeetingDatabaseResult<void>> last;
      for (int i = 0; i < storedMeetings; ++i) {
        const MeetItem meeting = meetingAt(i, words);
        last = db.upsert(meeting);
        if (hasNamedSpeaker(i)) db.setSpeakerName(meeting.id, QStringLiteral("speaker_0"), speakerName(i));
        if (i % 10 == 0) db.setWordCorrection(meeting.id, rankedWords()[40], rankedWords()[41]);
        // Keeps the queue short, so the meetings are not all held in memory.
        if (i % 200 == 199 && !MeetingFixtures::finished(last)) std::abort();
      }
      if (!MeetingFixtures::finished(last)) std::abort();
    }
    if (!QFile::rename(partial, file)) std::abort();
    return file;
  }();
  return path;
}

// The database on the seeded file, for the whole program, opened (and a
// file of an older schema migrated) before any benchmark times it. Kept to
// the end of the process.
inline MeetingDatabase& seededDatabase() {
  static MeetingDatabase* db = [] {
    auto* opened = new MeetingDatabase(seededFile());
    QElapsedTimer timer;
    timer.start();
    if (!MeetingFixtures::finished(opened->totalCount(MeetJobKind::meeting))) std::abort();
    std::fprintf(stderr, "meeting corpus: opened in %lld ms\n", static_cast<long long>(timer.elapsed()));
    // A run cut short may have left deleted text to erase, which the next
    // open resumes; the timings start after it.
    opened->whenDeletedTextErased().waitForFinished();
    return opened;
  }();
  return *db;
}

}  // namespace MeetingCorpus
