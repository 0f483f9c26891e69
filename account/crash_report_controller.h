#pragma once

#include "account/crash_report_client.h"

#include <QString>

#include <optional>

// Starts and closes the crash-reporting client by the usage-data consent and
// gives it who the user is. Callable from any thread, in any order; each
// operation runs wholly under one lock, client calls included.
class CrashReportController {
 public:
  // Config.plist key of the report service's DSN, a deployment setting.
  static inline const QString dsnConfigKey = QStringLiteral("CRASH_REPORT_DSN");
  static const QString defaultDSN;

  CrashReportController() = delete;

  static void applyConsent();
  // The identity is kept across stop and start; `email` none when signed out.
  static void setUser(QString deviceId, std::optional<QString> email);

  static CrashReportOptions startOptions();

 private:
  struct State;
  static State& state();
  static void applyIdentity(const State& state);
};
