#pragma once

#include "meetings/store/meet_transcript.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>

// The user's replacement for a word or phrase the service misheard. It is
// never written into a stored transcript or summary: readers apply it.
struct MeetWordCorrection {
  QString heard;        // as the user picked it, own case and spacing
  QString replacement;  // inserted exactly as stored
  QDateTime createdAt;

  // Identifies the correction within its item.
  QString key() const;

  bool operator==(const MeetWordCorrection&) const = default;
};

// Applies all corrections of one item in a single scan: case-insensitive,
// whole words, longest heard text first, each place of the input corrected at
// most once (replacements are not searched again). Built once, then only
// read; safe to share between threads.
class MeetCorrector {
 public:
  // One replacement made in a corrected text.
  struct Mark {
    qsizetype location = 0;  // UTF-16 code units into the corrected text
    qsizetype length = 0;    // of the inserted replacement, in UTF-16 code units
    QString key;

    bool operator==(const Mark&) const = default;
  };

  struct Marked {
    QString text;
    QList<Mark> marks;  // in text order

    bool operator==(const Marked&) const = default;
  };

  // The text lower-cased (locale-independent), split at white space and
  // joined with single spaces. Only white space gives the empty key.
  static QString key(const QString& text);

  // For equal keys the later correction wins.
  explicit MeetCorrector(const QList<MeetWordCorrection>& corrections = {});

  // The corrector without corrections, made once.
  static const MeetCorrector& none();

  // No pattern: no corrections, only blank heard texts, or a pattern that
  // did not compile. Texts pass unchanged.
  bool isEmpty() const;

  const QList<MeetWordCorrection>& corrections() const { return corrections_; }
  std::optional<MeetWordCorrection> correction(const QString& key) const;

  QString apply(const QString& text) const;
  // Every utterance's text; ids, speakers and times stay.
  MeetTranscript apply(const MeetTranscript& transcript) const;
  Marked marked(const QString& text) const;

  // How many places in the texts a corrector with only this heard text
  // would correct.
  static qsizetype occurrences(const QString& heard, const QStringList& texts);

 private:
  class Pattern;

  QList<MeetWordCorrection> corrections_;
  QHash<QString, MeetWordCorrection> byKey_;
  std::shared_ptr<const Pattern> pattern_;  // immutable, shared by copies
};
