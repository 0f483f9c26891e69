#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Decides when each overlapping dictation's text goes in: in start order,
// except that an entry still processing long after it stopped recording is
// moved aside so the ready ones behind it go first; never sooner than a gap
// after the previous paste; texts that are ready together go in as one.
// A plain value: its owner passes the time (seconds of its own clock) into
// every call and carries out the step that comes back.
class PasteSequencer {
 public:
  enum class Stage { recording, processing, ready };

  struct Entry {
    QString id;
    Stage stage = Stage::recording;
    std::optional<double> stoppedAt;
    std::optional<double> readyAt;
    // No longer holds back the entries behind it; pasted late on its own.
    bool movedAside = false;
    bool isPasteLast = false;
    bool operator==(const Entry&) const = default;
  };

  struct Turn {
    QStringList ids;
    bool late = false;
    bool operator==(const Turn&) const = default;
  };

  struct Step {
    std::optional<Turn> turn;
    QStringList movedAside;
    std::optional<double> wakeAt;
    bool operator==(const Step&) const = default;
  };

  PasteSequencer(double waitLimit, double pasteGap, bool combine = true);

  double waitLimit;
  double pasteGap;
  bool combine;
  std::vector<Entry> entries;
  bool doorBusy = false;
  std::optional<double> lastTurnEndedAt;

  bool isEmpty() const { return entries.empty() && !doorBusy; }
  // Dictations past recording and not yet delivered (paste-last requests not).
  int comingCount() const;
  bool contains(const QString& id) const;

  void start(const QString& id);
  void stopped(const QString& id, double at);
  Step ready(const QString& id, double at);
  Step addPasteLast(const QString& id, double at);
  Step dropped(const QString& id, double at);
  Step turnFinished(double at);
  void forceAside(const QString& id);
  Step next(double now);

  static QString joinTexts(const QStringList& texts);

 private:
  Entry* find(const QString& id);
  bool gapPassed(double now) const;
};
