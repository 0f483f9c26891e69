/*
 * Answers questions about the machine and its system settings from /proc, sysconf and Qt, with a
 * fallback value where a processor or memory lookup fails.
 */
#include "platform/device_facts.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

#include <unistd.h>

namespace DeviceFacts {

QString processorBrandString() {
  // An unreadable file is parsed as empty text, so both paths share the "Unknown" fallback.
  QFile file(QStringLiteral("/proc/cpuinfo"));
  // /proc files report size 0, so read to the end rather than by size.
  if (!file.open(QIODevice::ReadOnly)) return processorBrandString(QByteArray());
  return processorBrandString(file.readAll());
}

QString processorBrandString(const QByteArray& cpuinfo) {
  // Takes the first "model name" line with a value; the entries of further processors are not
  // looked at.
  for (const QByteArray& line : cpuinfo.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
    const QString brand = QString::fromUtf8(line.mid(colon + 1)).trimmed();
    if (!brand.isEmpty()) return brand;
  }
  return QStringLiteral("Unknown");
}

int processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_CONF);
  // sysconf answers -1 on failure; callers then get 1, never zero or less.
  return count > 0 ? static_cast<int>(count) : 1;
}

QString osVersion() { return QSysInfo::prettyProductName(); }

quint64 physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying: 2097152 pages of 4096 bytes are 8589934592 bytes, too many for a
  // 32-bit long.
  return static_cast<quint64>(pages) * static_cast<quint64>(pageSize);
}

QString localeIdentifier() { return QLocale::system().name(); }

QString timeZoneIdentifier() { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); }

}  // namespace DeviceFacts
