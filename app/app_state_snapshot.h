#pragma once

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>

// A flat picture of this installation's setup (switches, labels, counts and
// machine facts) for the account service. Holds no dictated text.
struct AppStateSnapshot {
  static constexpr int currentSchemaVersion = 1;

  int schemaVersion = currentSchemaVersion;
  std::map<QString, bool> features;
  std::map<QString, QString> settings;
  std::map<QString, qint64> counts;
  std::map<QString, QString> device;

  bool operator==(const AppStateSnapshot&) const = default;

  // Reads user defaults, the bundle and process facts; callable from any
  // thread, never fails, writes nothing.
  static AppStateSnapshot collect();

  // "schema_version", "features", "settings", "counts", "device".
  QJsonObject toJson() const;
  // Needs all five members with values of their types; none otherwise.
  static std::optional<AppStateSnapshot> fromJson(const QJsonObject& json);

  // Physical memory in whole gibibytes, halves rounded away from zero.
  static qint64 ramGigabytes(quint64 bytes);
};
