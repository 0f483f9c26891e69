#pragma once

#include "account/crash_report_client.h"

#include <QStringList>

#include <mutex>
#include <optional>

// Records every call as a line ("start", "close", "setUser(id,email)",
// "setUser(id)", "setTag(key,value)"), in order.
class RecordingCrashReportClient : public CrashReportClient {
 public:
  // Installs a new double as the shared client of this test.
  static RecordingCrashReportClient& install();

  void start(const CrashReportOptions& options) override;
  void close() override;
  void setUser(const QString& id, const std::optional<QString>& email) override;
  void setTag(const QString& key, const QString& value) override;

  QStringList calls() const;
  std::optional<CrashReportOptions> lastOptions() const;

 private:
  mutable std::mutex mutex_;
  QStringList calls_;
  std::optional<CrashReportOptions> lastOptions_;
};
