#include "meetings/record/meet_disk_usage.h"

#include "core/notification_names.h"
#include "meetings/record/meetrecord_settings.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The process's copy of the numbers, read from the user defaults when first
// needed. A shared service, so every test starts from the stored values.
struct FailedUsageNumbers {
  qint64 count = MeetRecordSettings::failedRecordingCount();
  qint64 bytes = MeetRecordSettings::failedAudioBytes();
};

FailedUsageNumbers& failedUsage() { return SharedInstances::get<FailedUsageNumbers>(); }

}  // namespace

void MeetDiskUsage::publish(qint64 failedCount, qint64 failedBytes) {
  FailedUsageNumbers& numbers = failedUsage();
  if (numbers.count == failedCount && numbers.bytes == failedBytes) return;
  numbers.count = failedCount;
  numbers.bytes = failedBytes;
  MeetRecordSettings::setFailedUsage(failedCount, failedBytes);
  NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange);
}

qint64 MeetDiskUsage::failedCount() { return failedUsage().count; }

qint64 MeetDiskUsage::failedBytes() { return failedUsage().bytes; }

qint64 MeetDiskUsage::failedMegabytes() { return failedBytes() / 1'000'000; }

bool MeetDiskUsage::hasReclaimableFailures() { return failedCount() >= 1 && failedBytes() >= 1'000'000; }

qint64 MeetDiskUsage::directorySize(const QString& folder) {
  qint64 total = 0;
  // Sub-folders add nothing, nor do links (what they point at may lie
  // elsewhere); a missing folder lists nothing.
  const auto filter = QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks;
  for (const QFileInfo& entry : QDir(folder).entryInfoList(filter)) total += std::max<qint64>(entry.size(), 0);
  return total;
}
