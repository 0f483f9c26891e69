/*
 * Picks the local client as the concrete type, so code using the interface need not name it.
 */
#include "account/crash_report_client.h"

#include "account/local_crash_report_client.h"
#include "platform/base/shared_instances.h"

CrashReportClient& CrashReportClient::shared() { return SharedInstances::get<CrashReportClient>(); }

std::unique_ptr<CrashReportClient> CrashReportClient::makeShared() {
  return std::make_unique<LocalCrashReportClient>();
}
