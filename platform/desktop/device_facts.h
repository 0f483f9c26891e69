#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Facts about this computer that requests report. Each call reads the system
// afresh; callers cache what they need.
namespace DeviceFacts {

// The "model name" of /proc/cpuinfo, trimmed; "Unknown" when there is none.
QString processorBrandString();
// The same, from the given contents of /proc/cpuinfo.
QString processorBrandString(const QByteArray& cpuinfo);
// The same, but none when /proc/cpuinfo has no "model name" line at all.
std::optional<QString> processorModelName();

// Processors the system has configured (online or not).
int processorCount();
// The distribution's human-readable name and version.
QString osVersion();
quint64 physicalMemoryBytes();
// The user's locale, e.g. "en_US".
QString localeIdentifier();
// The system time zone's IANA id, e.g. "Europe/Berlin".
QString timeZoneIdentifier();

}  // namespace DeviceFacts
