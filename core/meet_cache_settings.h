#pragma once

#include <QObject>

// The meeting feature switches and the item and chat-thread counts as the
// meeting snapshot cache last mirrored them, for readers that must not wait for the meeting configuration: the
// hotkey listener (on the tap's thread), the tray menu and the app-state
// collector. Absent keys read as false or 0. Reads go to the user defaults at
// each call, from any thread; only the snapshot cache writes.
class MeetCacheSettings : public QObject {
  Q_OBJECT

 public:
  struct Switches {
    bool meetingsEnabled = false;
    bool transcriberEnabled = false;
    bool meetingMcpEnabled = false;
    bool operator==(const Switches&) const = default;
  };

  MeetCacheSettings();
  static MeetCacheSettings& shared();

  static bool meetingsEnabled();
  static bool transcriberEnabled();
  static bool meetingMcpEnabled();
  static Switches switches();

  // Writes all three when any of them differs from what is stored; true
  // when it wrote (and then emits switchesChanged).
  bool setSwitches(const Switches& switches);

  struct Counts {
    qint64 meetings = 0;
    qint64 transcriberItems = 0;
    qint64 chatThreads = 0;
    bool operator==(const Counts&) const = default;
  };
  static Counts counts();
  // The same rule as setSwitches.
  bool setCounts(const Counts& counts);

 Q_SIGNALS:
  void switchesChanged();
  void countsChanged();
};
