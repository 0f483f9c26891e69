/*
 * Reads hardware and system facts from /proc, sysconf and Qt, with a fallback value where a
 * processor or memory query gives nothing usable. Both processor name functions go through
 * modelName(), which keeps a missing line apart from an empty one.
 */
#include "platform/desktop/device_facts.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QTimeZone>

#include <unistd.h>

namespace DeviceFacts {

namespace {

QByteArray readCpuinfo() {
  QFile file(QStringLiteral("/proc/cpuinfo"));
  // /proc files report size 0, so read to the end rather than by size.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The first non-empty "model name", "Unknown" when every one is empty; none
// without such a line.
std::optional<QString> modelName(const QByteArray& cpuinfo) {
  bool seen = false;
  for (const QByteArray& line : cpuinfo.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    // Trimming drops the padding before the colon, so "model name\t: X" matches. The value is what
    // follows the first colon and may hold further colons.
    if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
    seen = true;
    const QString brand = QString::fromUtf8(line.mid(colon + 1)).trimmed();
    if (!brand.isEmpty()) return brand;
  }
  if (seen) return QStringLiteral("Unknown");
  return std::nullopt;
}

}  // namespace

QString processorBrandString() { return processorBrandString(readCpuinfo()); }

QString processorBrandString(const QByteArray& cpuinfo) {
  return modelName(cpuinfo).value_or(QStringLiteral("Unknown"));
}

std::optional<QString> processorModelName() { return modelName(readCpuinfo()); }

int processorCount() {
  // sysconf gives -1 when it cannot tell; callers then get 1, so the count is at least 1.
  const long count = sysconf(_SC_NPROCESSORS_CONF);
  return count > 0 ? static_cast<int>(count) : 1;
}

QString osVersion() { return QSysInfo::prettyProductName(); }

quint64 physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  // Widened before multiplying: 2097152 pages of 4096 bytes are 8 GiB, too much for a 32-bit long.
  return static_cast<quint64>(pages) * static_cast<quint64>(pageSize);
}

QString localeIdentifier() { return QLocale::system().name(); }

QString timeZoneIdentifier() { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); }

}  // namespace DeviceFacts
