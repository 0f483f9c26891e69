#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

// Where the memory list lives in user defaults: the encoded list, and a
// stored value that could not be read, kept aside before it was replaced.
// The accessors are static and read the user defaults at every call.
class MemorySettings : public QObject {
  Q_OBJECT

 public:
  MemorySettings();
  static MemorySettings& shared();

  static std::optional<QByteArray> entriesData();
  static void setEntriesData(const QByteArray& data);

  static std::optional<QByteArray> unreadableEntriesData();
  static void setUnreadableEntriesData(const QByteArray& data);

 Q_SIGNALS:
  void entriesDataChanged();
};
