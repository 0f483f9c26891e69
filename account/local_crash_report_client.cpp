/*
 * Remembers in memory what it was last told and logs starts, closes and user changes. Each method
 * takes the one mutex, so calls from several threads do not see half-written values, and the
 * getters return copies that stay usable after the lock is released.
 */
#include "account/local_crash_report_client.h"

#include "platform/base/log.h"

namespace {

// Built at first use, so it does not depend on the order in which static objects of other files
// are initialised.
const Log& localCrashReportClientLog() {
  static const Log l(QStringLiteral("CrashReports"));
  return l;
}

}  // namespace

void LocalCrashReportClient::start(const CrashReportOptions& options) {
  std::lock_guard lock(mutex_);
  running_ = true;
  options_ = options;
  // The DSN carries a key: only whether one is set goes to the log.
  localCrashReportClientLog().notice(QStringLiteral("Crash reporting started (kept on this computer; DSN %1)")
                   .arg(options.dsn.isEmpty() ? QStringLiteral("unset") : QStringLiteral("set")));
}

void LocalCrashReportClient::close() {
  std::lock_guard lock(mutex_);
  // Only the flag changes: options, user and tags stay readable after a close, so options() being
  // set does not mean the client is running.
  running_ = false;
  localCrashReportClientLog().notice(QStringLiteral("Crash reporting closed"));
}

void LocalCrashReportClient::setUser(const QString& id, const std::optional<QString>& email) {
  std::lock_guard lock(mutex_);
  userId_ = id;
  userEmail_ = email;
  // The address stays out of the log; only its presence is told.
  localCrashReportClientLog().debug(QStringLiteral("Crash report user set: %1 (e-mail %2)")
                  .arg(id, email ? QStringLiteral("given") : QStringLiteral("none")));
}

void LocalCrashReportClient::setTag(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  // Inserting replaces the value of a key already there.
  tags_.insert(key, value);
}

bool LocalCrashReportClient::isRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::optional<CrashReportOptions> LocalCrashReportClient::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

QString LocalCrashReportClient::userId() const {
  std::lock_guard lock(mutex_);
  return userId_;
}

std::optional<QString> LocalCrashReportClient::userEmail() const {
  std::lock_guard lock(mutex_);
  return userEmail_;
}

QMap<QString, QString> LocalCrashReportClient::tags() const {
  std::lock_guard lock(mutex_);
  return tags_;
}
