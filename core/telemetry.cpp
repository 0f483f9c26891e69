/*
 * Forwards each call to the backend the installed provider returns at that moment, or answers with
 * a neutral value when there is none. The provider is the only state kept here, and one mutex
 * guards it.
 */
#include "core/telemetry.h"

#include <mutex>

namespace Telemetry {
namespace {

std::mutex providerMutex;
std::function<TelemetryBackend*()>& providerSlot() {
  static std::function<TelemetryBackend*()> provider;
  return provider;
}

TelemetryBackend* backend() {
  std::function<TelemetryBackend*()> provider;
  {
    // Only the copy is made under the lock. A provider that called setBackendProvider() while the
    // mutex was held would deadlock.
    std::lock_guard lock(providerMutex);
    provider = providerSlot();
  }
  return provider ? provider() : nullptr;
}

}  // namespace

void setBackendProvider(std::function<TelemetryBackend*()> provider) {
  std::lock_guard lock(providerMutex);
  providerSlot() = std::move(provider);
}

bool isUsageDataSharingEnabled() {
  TelemetryBackend* b = backend();
  return b && b->isUsageDataSharingEnabled();
}

void trackEvent(EventType event, QVariantMap properties) {
  if (TelemetryBackend* b = backend()) b->trackEvent(event, std::move(properties));
}

void sendEvent(EventType event, QVariantMap properties, std::function<void(bool)> completion) {
  if (TelemetryBackend* b = backend()) {
    b->sendEvent(event, std::move(properties), std::move(completion));
  } else if (completion) {
    // The completion still runs, before this call returns, so a caller waiting for an answer gets
    // one.
    completion(false);
  }
}

void sendSessionData(const SessionRecord& record) {
  if (TelemetryBackend* b = backend()) b->sendSessionData(record);
}

QString deviceID() {
  TelemetryBackend* b = backend();
  return b ? b->deviceID() : QString();
}

std::optional<QString> currentAccessToken() {
  TelemetryBackend* b = backend();
  return b ? b->currentAccessToken() : std::nullopt;
}

}  // namespace Telemetry
