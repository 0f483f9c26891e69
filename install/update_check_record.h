#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

class UserDefaults;

// How the last update check ended, kept for the app-state report.
struct UpdateCheckRecord {
  QDateTime at;
  QString result;  // "update_found", "up_to_date" or "error"
  QString kind;    // "user", "background" or "info"

  UpdateCheckRecord(QDateTime at, QString result, QString kind);

  static inline const QString atKey = QStringLiteral("zoved.update.lastCheckAt");
  static inline const QString resultKey = QStringLiteral("zoved.update.lastCheckResult");
  static inline const QString kindKey = QStringLiteral("zoved.update.lastCheckKind");

  // The result text of a finished check (a field holds the name `result`).
  static QString resultOf(bool hasError, bool isNoUpdateError);

  // Into and out of the given defaults (the standard ones when none).
  void save(UserDefaults* defaults = nullptr) const;
  // None unless the time is above 0 and both texts are stored.
  static std::optional<UpdateCheckRecord> load(UserDefaults* defaults = nullptr);

  // "update_last_check_at" (ISO 8601 in UTC, whole seconds),
  // "update_last_check_result", "update_last_check_kind".
  std::map<QString, QString> snapshotFields() const;

  bool operator==(const UpdateCheckRecord&) const = default;
};
