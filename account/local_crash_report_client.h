#pragma once

#include "account/crash_report_client.h"

#include <QMap>

#include <mutex>

// The default client. No crash-reporting client is packaged for this system
// and no report service is reachable, so it only keeps the reporting state
// on this computer and logs its changes; nothing is sent anywhere.
class LocalCrashReportClient : public CrashReportClient {
 public:
  void start(const CrashReportOptions& options) override;
  void close() override;
  void setUser(const QString& id, const std::optional<QString>& email) override;
  void setTag(const QString& key, const QString& value) override;

  bool isRunning() const;
  std::optional<CrashReportOptions> options() const;  // none until started
  QString userId() const;
  std::optional<QString> userEmail() const;
  QMap<QString, QString> tags() const;

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  std::optional<CrashReportOptions> options_;
  QString userId_;
  std::optional<QString> userEmail_;
  QMap<QString, QString> tags_;
};
