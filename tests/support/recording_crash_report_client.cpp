/*
 * Turns each call into a line of text and keeps the latest start options, under one mutex so that
 * calls may come from several threads while a test reads copies.
 */
#include "tests/support/recording_crash_report_client.h"

#include "platform/base/shared_instances.h"

RecordingCrashReportClient& RecordingCrashReportClient::install() {
  auto client = std::make_unique<RecordingCrashReportClient>();
  RecordingCrashReportClient& ref = *client;
  SharedInstances::install<CrashReportClient>(std::move(client));
  return ref;
}

void RecordingCrashReportClient::start(const CrashReportOptions& options) {
  std::lock_guard lock(mutex_);
  calls_.append(QStringLiteral("start"));
  // Each start() replaces the options; close() leaves them readable.
  lastOptions_ = options;
}

void RecordingCrashReportClient::close() {
  std::lock_guard lock(mutex_);
  calls_.append(QStringLiteral("close"));
}

void RecordingCrashReportClient::setUser(const QString& id, const std::optional<QString>& email) {
  std::lock_guard lock(mutex_);
  // An empty email still counts as one: "setUser(7,)" against "setUser(7)" for none. Passing both
  // values to one arg() keeps a "%2" inside the id from being replaced.
  calls_.append(email ? QStringLiteral("setUser(%1,%2)").arg(id, *email) : QStringLiteral("setUser(%1)").arg(id));
}

void RecordingCrashReportClient::setTag(const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  calls_.append(QStringLiteral("setTag(%1,%2)").arg(key, value));
}

QStringList RecordingCrashReportClient::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<CrashReportOptions> RecordingCrashReportClient::lastOptions() const {
  std::lock_guard lock(mutex_);
  return lastOptions_;
}
