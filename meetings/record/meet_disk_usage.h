#pragma once

#include <QString>
#include <QtGlobal>

// How many failed recordings still keep their audio on disk and how many
// bytes it takes, as the audio janitor last measured them. The numbers live
// for the process (first read from MeetRecordSettings) and across launches
// in the user defaults. Main thread only, except directorySize.
class MeetDiskUsage {
 public:
  MeetDiskUsage() = delete;

  // Stores new numbers; when either changed, writes both to the user
  // defaults and posts appSettingsDidChange.
  static void publish(qint64 failedCount, qint64 failedBytes);

  static qint64 failedCount();
  static qint64 failedBytes();
  // Decimal megabytes, truncated.
  static qint64 failedMegabytes();
  // At least one failed recording holding at least 1 MB: worth telling the
  // user that deleting them frees space.
  static bool hasReclaimableFailures();

  // Bytes of the files directly inside `folder` (a session folder: the two
  // tracks and the mix, not the chunks/ sub-folder). Unlistable or
  // unreadable entries count 0. Any thread.
  static qint64 directorySize(const QString& folder);
};
