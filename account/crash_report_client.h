#pragma once

#include <QString>

#include <memory>
#include <optional>

struct CrashReportOptions {
  QString dsn;
  double tracesSampleRate = 1.0;
  bool sendDefaultPii = false;
};

// The crash and error reporting client: the few operations the consent
// controller uses. Reached through shared(); tests install a double.
class CrashReportClient {
 public:
  virtual ~CrashReportClient() = default;

  virtual void start(const CrashReportOptions& options) = 0;
  virtual void close() = 0;
  // On the current scope.
  virtual void setUser(const QString& id, const std::optional<QString>& email) = 0;
  virtual void setTag(const QString& key, const QString& value) = 0;

  static CrashReportClient& shared();
  static std::unique_ptr<CrashReportClient> makeShared();
};
