/*
 * Keeps the saved microphone choice in the settings and a cached list of input devices in memory,
 * and resolves the one against the other. A refresh rebuilds the cache first and then corrects the
 * saved choice: a lost device becomes automatic with a pending restore, and a returned one is
 * chosen again. One non-recursive mutex covers the cache and each read-then-write of the choice,
 * so the public methods lock it and the private helpers expect it to be held. Changes are
 * announced through the main queue once the mutex is released.
 */
#include "audio/microphone_routing_manager.h"

#include "audio/audio_settings.h"
#include "core/event_type.h"
#include "core/notification_names.h"
#include "core/telemetry.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "platform/pulse/audio_devices.h"

#include <QCollator>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const Log& micLog() {
  static const Log l(QStringLiteral("microphone.routing"));
  return l;
}

void trackRouting(EventType event, const QVariantMap& properties) { Telemetry::trackEvent(event, properties); }

// Localized, case-insensitive, stable.
void sortByName(std::vector<MicrophoneDeviceInfo>& devices) {
  // The collator compares by the current locale, so accented names sort where a reader expects
  // them rather than by code point.
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(devices.begin(), devices.end(), [&](const auto& a, const auto& b) {
    return collator.compare(a.name, b.name) < 0;
  });
}

}  // namespace

QString MicrophoneSelection::analyticsDescription() const {
  switch (kind) {
    // These strings go to logs and telemetry; the stored form is the JSON written by
    // setSavedSelectionUnlocked().
    case Kind::automatic: return QStringLiteral("auto");
    case Kind::builtIn: return QStringLiteral("builtin");
    case Kind::specific: return QStringLiteral("specific:") + deviceUID;
  }
  return {};
}

QString MicrophoneSelection::rowID() const {
  switch (kind) {
    case Kind::automatic: return QStringLiteral("auto");
    case Kind::builtIn: return QStringLiteral("builtin");
    // The bare uid, without the "specific:" prefix, because it has to equal the row id built in
    // menuOptionRows().
    case Kind::specific: return deviceUID;
  }
  return {};
}

MicrophoneRoutingManager::MicrophoneRoutingManager() {
  AudioSettings& settings = AudioSettings::shared();
  // Runs once per settings store. A leftover pending restore would otherwise let the next idle
  // refresh move an automatic choice to an old device. The done flag is set last, after the
  // clearing calls.
  if (!settings.microphoneMigrationDone()) {
    settings.clearPendingRestoreMicrophoneUID();
    settings.clearMicrophoneFirstSeenMap();
    settings.setMicrophoneMigrationDone();
    micLog().info(QString::fromUtf8("🎤 [mic.routing] Migrated to system-default Auto — cleared stale pending restore"));
  }
  // The helpers below do not lock for themselves; they rely on the caller holding the mutex.
  std::lock_guard lock(mutex_);
  refreshDeviceListInternal();
  micLog().info(QString::fromUtf8("🎤 [mic.routing] Manager init — saved=%1")
                    .arg(savedSelectionUnlocked().analyticsDescription()));
}

MicrophoneRoutingManager& MicrophoneRoutingManager::shared() { return SharedInstances::get<MicrophoneRoutingManager>(); }

// Decodes the stored JSON, such as {"mode":"specific","uid":"x"}. Missing data, malformed JSON, an
// unknown mode or a specific mode with an empty uid all read as automatic, so callers need no
// error path.
MicrophoneSelection MicrophoneRoutingManager::savedSelectionUnlocked() const {
  auto data = AudioSettings::shared().microphoneSelection();
  if (!data) return MicrophoneSelection::autoSelection();
  const QJsonDocument doc = QJsonDocument::fromJson(*data);
  if (!doc.isObject()) return MicrophoneSelection::autoSelection();
  const QJsonObject envelope = doc.object();
  const QJsonValue mode = envelope.value("mode");
  if (!mode.isString()) return MicrophoneSelection::autoSelection();
  if (mode.toString() == QLatin1String("builtin")) return MicrophoneSelection::builtInSelection();
  if (mode.toString() == QLatin1String("specific")) {
    const QJsonValue uid = envelope.value("uid");
    if (uid.isString() && !uid.toString().isEmpty()) return MicrophoneSelection::specific(uid.toString());
  }
  return MicrophoneSelection::autoSelection();
}

void MicrophoneRoutingManager::setSavedSelectionUnlocked(const MicrophoneSelection& selection,
                                                         bool clearPendingRestoreOnUserChoice) {
  AudioSettings& settings = AudioSettings::shared();
  // Read before the new value is stored, since afterwards the old choice could not be compared or
  // logged.
  const MicrophoneSelection previous = savedSelectionUnlocked();
  QJsonObject envelope;
  switch (selection.kind) {
    case MicrophoneSelection::Kind::automatic: envelope.insert("mode", "auto"); break;
    case MicrophoneSelection::Kind::builtIn: envelope.insert("mode", "builtin"); break;
    case MicrophoneSelection::Kind::specific:
      envelope.insert("mode", "specific");
      envelope.insert("uid", selection.deviceUID);
      break;
  }
  settings.setMicrophoneSelection(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
  // Automatic and built-in choices leave this value alone, so it still names the last specific
  // device after the choice has moved on.
  if (selection.kind == MicrophoneSelection::Kind::specific) settings.setLastExplicitMicrophoneUID(selection.deviceUID);
  // True for a choice made by the user, which overrides any plan to return to a lost device. The
  // idle fallback passes false, because it needs the pending uid to survive its own switch to
  // automatic.
  if (clearPendingRestoreOnUserChoice) {
    settings.clearPendingRestoreMicrophoneUID();
    if (!(selection == previous)) {
      micLog().debug(QString::fromUtf8("🎤 [mic.routing] Cleared pending restore (user choice) — now %1")
                         .arg(selection.analyticsDescription()));
    }
  }
  if (!(selection == previous)) {
    micLog().info(QString::fromUtf8("🎤 [mic.routing] Persisted selection %1 → %2")
                      .arg(previous.analyticsDescription(), selection.analyticsDescription()));
  }
}

// The cache is sorted by name, so with several built-in devices this gives the first of them in
// that order.
std::optional<MicrophoneDeviceInfo> MicrophoneRoutingManager::builtInUnlocked() const {
  for (const auto& d : cachedDevices_) {
    if (d.isBuiltIn) return d;
  }
  return std::nullopt;
}

// The system default counts only if it is in the cached list; a default that is not listed gives
// nullopt, and callers then turn to the built-in device.
std::optional<MicrophoneDeviceInfo> MicrophoneRoutingManager::systemDefaultListedUnlocked() const {
  auto defaultUid = AudioDevices::shared().defaultInputUid();
  if (!defaultUid) return std::nullopt;
  for (const auto& d : cachedDevices_) {
    if (d.uid == *defaultUid) return d;
  }
  return std::nullopt;
}

// Automatic tries the system default and then the built-in device. The other two kinds have no
// substitute: a specific device that is not listed gives nullopt until applyIdleFallbackIfNeeded()
// changes the saved choice.
std::optional<QString> MicrophoneRoutingManager::resolveInputDeviceIDUnlocked(const MicrophoneSelection& selection) const {
  switch (selection.kind) {
    case MicrophoneSelection::Kind::automatic: {
      if (auto d = systemDefaultListedUnlocked()) return d->uid;
      if (auto b = builtInUnlocked()) return b->uid;
      return std::nullopt;
    }
    case MicrophoneSelection::Kind::builtIn:
      if (auto b = builtInUnlocked()) return b->uid;
      return std::nullopt;
    case MicrophoneSelection::Kind::specific:
      for (const auto& d : cachedDevices_) {
        if (d.uid == selection.deviceUID) return d.uid;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

// Rebuilds the cache and reports it, but leaves the saved choice as it is. It runs with the mutex
// held, so nothing called from here may go through the public locking methods.
void MicrophoneRoutingManager::refreshDeviceListInternal() {
  std::vector<MicrophoneDeviceInfo> devices;
  for (const auto& d : AudioDevices::shared().inputDevices()) {
    devices.push_back({d.uid, d.name.isEmpty() ? QStringLiteral("Microphone") : d.name, d.builtIn});
  }
  sortByName(devices);
  // Moves built-in devices to the front and keeps the name order within both groups: Headset,
  // Internal (built-in), Webcam becomes Internal, Headset, Webcam.
  std::stable_partition(devices.begin(), devices.end(), [](const auto& d) { return d.isBuiltIn; });
  cachedDevices_ = std::move(devices);
  // Taken from the new list, so it has to follow the assignment above; the idle fallback uses it
  // to tell whether a built-in device is present.
  auto builtIn = builtInUnlocked();
  cachedBuiltInID_ = builtIn ? std::optional(builtIn->uid) : std::nullopt;

  QStringList rendered;
  QStringList uids;
  for (const auto& d : cachedDevices_) {
    rendered << QStringLiteral("%1(id=%2,builtIn=%3)").arg(Log::field(d.name), Log::field(d.uid), d.isBuiltIn ? "true" : "false");
    uids << d.uid;
  }
  micLog().info(QString::fromUtf8("🎤 [mic.routing] Device list refreshed — count=%1, devices=%2")
                    .arg(cachedDevices_.size())
                    .arg(rendered.join(" | ")));

  const MicrophoneSelection saved = savedSelectionUnlocked();
  const auto resolved = resolveInputDeviceIDUnlocked(saved);
  // Stays "unknown" when the saved choice resolves to no listed device.
  QString resolvedName = QStringLiteral("unknown");
  for (const auto& d : cachedDevices_) {
    if (resolved && d.uid == *resolved) resolvedName = d.name;
  }
  QVariantMap properties{{"device_count", qint64(cachedDevices_.size())},
                         {"device_uids", uids.join(",")},
                         {"saved_selection", saved.analyticsDescription()},
                         {"resolved_device_name", resolvedName}};
  // The source name stands where a numeric device id would.
  if (resolved) properties.insert("resolved_device_id", *resolved);
  trackRouting(EventType::micRoutingDeviceListRefreshed, properties);
}

// Needs a freshly built cache. Example: "usb" is chosen and unplugged, so the choice becomes
// automatic with "usb" pending; a later refresh that lists "usb" makes it the specific choice
// again and clears the pending uid. A user choice made in between clears it too, and nothing is
// restored.
void MicrophoneRoutingManager::applyIdleFallbackIfNeeded() {
  AudioSettings& settings = AudioSettings::shared();
  QSet<QString> listed;
  for (const auto& d : cachedDevices_) listed.insert(d.uid);
  const MicrophoneSelection saved = savedSelectionUnlocked();

  // A specific device that is still listed needs no fallback, even if it is not the system
  // default.
  if (saved.kind == MicrophoneSelection::Kind::specific && !listed.contains(saved.deviceUID)) {
    micLog().info(QString::fromUtf8("⚠️ [mic.routing] Selected device gone (uid=%1) — Auto + pending restore")
                      .arg(Log::field(saved.deviceUID)));
    settings.setPendingRestoreMicrophoneUID(saved.deviceUID);
    // Passing false keeps the pending uid stored just above; true would erase it and the device
    // would not be restored.
    setSavedSelectionUnlocked(MicrophoneSelection::autoSelection(), false);
    trackRouting(EventType::micRoutingIdleFallbackApplied, {{"reason", "specific_device_unplugged"},
                                                     {"lost_device_uid", saved.deviceUID},
                                                     {"previous_selection", saved.analyticsDescription()},
                                                     {"new_selection", "auto"},
                                                     {"pending_restore_uid", saved.deviceUID}});
  } else if (saved.kind == MicrophoneSelection::Kind::builtIn && !cachedBuiltInID_) {
    micLog().error(QString::fromUtf8("⚠️ [mic.routing] No built-in mic — forcing Auto (idle fallback)"));
    // No pending restore is recorded for the built-in choice, so the step below does not bring it
    // back when such a device appears.
    setSavedSelectionUnlocked(MicrophoneSelection::autoSelection(), false);
    trackRouting(EventType::micRoutingIdleFallbackApplied,
          {{"reason", "builtin_missing"}, {"previous_selection", "builtin"}, {"new_selection", "auto"}});
  }

  // Read again because the fallback above may have just changed the choice. A device lost in this
  // pass is not in the listed set, so it cannot be restored in the same pass.
  const MicrophoneSelection now = savedSelectionUnlocked();
  const auto pending = settings.pendingRestoreMicrophoneUID();
  if (now.kind == MicrophoneSelection::Kind::automatic && pending && listed.contains(*pending)) {
    // The choice is written first and the pending uid cleared afterwards; the local copy of the
    // uid still serves the log and the event.
    setSavedSelectionUnlocked(MicrophoneSelection::specific(*pending), false);
    settings.clearPendingRestoreMicrophoneUID();
    micLog().info(QString::fromUtf8("🔁 [mic.routing] Restored specific after reconnect — uid=%1").arg(Log::field(*pending)));
    trackRouting(EventType::micRoutingSpecificRestoredAfterReconnect,
          {{"restored_uid", *pending}, {"new_selection", MicrophoneSelection::specific(*pending).analyticsDescription()}});
  }
}

MicrophoneSelection MicrophoneRoutingManager::savedSelection() {
  std::lock_guard lock(mutex_);
  return savedSelectionUnlocked();
}

std::optional<MicrophoneDeviceInfo> MicrophoneRoutingManager::builtInDevice() {
  std::lock_guard lock(mutex_);
  return builtInUnlocked();
}

std::vector<MicrophoneDeviceInfo> MicrophoneRoutingManager::currentDevices() {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can go through it without the mutex while a refresh replaces the
  // cache.
  return cachedDevices_;
}

std::optional<QString> MicrophoneRoutingManager::resolvedInputDeviceID() {
  std::lock_guard lock(mutex_);
  // The choice is read and resolved under one lock, so both steps see the same cached list.
  return resolveInputDeviceIDUnlocked(savedSelectionUnlocked());
}

std::optional<QString> MicrophoneRoutingManager::resolvedDeviceDisplayName() {
  std::lock_guard lock(mutex_);
  const auto resolved = resolveInputDeviceIDUnlocked(savedSelectionUnlocked());
  if (!resolved) return std::nullopt;
  for (const auto& d : cachedDevices_) {
    if (d.uid == *resolved) return d.name;
  }
  return std::nullopt;
}

// Builds pairs of row id and label. With a built-in "Internal", a "Webcam" and the webcam as
// system default, the rows are auto "Auto (Webcam)", builtin "Internal" and the webcam's uid with
// "Webcam".
std::vector<std::pair<QString, QString>> MicrophoneRoutingManager::menuOptionRows() {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<QString, QString>> rows;
  std::optional<MicrophoneDeviceInfo> autoDevice = systemDefaultListedUnlocked();
  // Same order as the automatic case of resolveInputDeviceIDUnlocked(), so the label names the
  // device that automatic would use. Keep the two in step.
  if (!autoDevice) autoDevice = builtInUnlocked();
  rows.emplace_back(QStringLiteral("auto"),
                    autoDevice ? QStringLiteral("Auto (%1)").arg(autoDevice->name) : QStringLiteral("Auto"));
  // One row stands for the built-in choice, however many built-in devices are listed.
  if (auto b = builtInUnlocked()) rows.emplace_back(QStringLiteral("builtin"), b->name);
  std::vector<MicrophoneDeviceInfo> external;
  for (const auto& d : cachedDevices_) {
    if (!d.isBuiltIn) external.push_back(d);
  }
  sortByName(external);
  for (const auto& d : external) rows.emplace_back(d.uid, d.name);
  return rows;
}

// Compares with rowID(), so a row is marked by its id even when its device is not the one in use.
bool MicrophoneRoutingManager::selectionMatches(const QString& id, const MicrophoneSelection& saved) {
  return id == saved.rowID();
}

void MicrophoneRoutingManager::setSelectionFromMenu(const QString& id, const QString& source) {
  // Any id other than the two fixed words is taken as a device uid. It is not checked against the
  // cached list here; a later refresh moves an absent device to automatic.
  const MicrophoneSelection selection = id == QLatin1String("auto")      ? MicrophoneSelection::autoSelection()
                                        : id == QLatin1String("builtin") ? MicrophoneSelection::builtInSelection()
                                                                         : MicrophoneSelection::specific(id);
  MicrophoneSelection previous;
  {
    std::lock_guard lock(mutex_);
    // Taken under the same lock as the write, so another thread using this manager cannot change
    // the choice between the two.
    previous = savedSelectionUnlocked();
    setSavedSelectionUnlocked(selection, true);
  }
  if (!(selection == previous)) {
    micLog().info(QString::fromUtf8("🎤 [mic.routing] User selection from %1: %2 → %3")
                      .arg(source, previous.analyticsDescription(), selection.analyticsDescription()));
    trackRouting(EventType::micRoutingSelectionChanged, {{"from", previous.analyticsDescription()},
                                                  {"to", selection.analyticsDescription()},
                                                  {"menu_id", id},
                                                  {"source", source}});
  }
  // Sent after the lock scope has ended, and also when the same row was chosen again, while the
  // log line and the event need a real change.
  postStateChange();
}

void MicrophoneRoutingManager::setSavedSelection(const MicrophoneSelection& selection) {
  {
    std::lock_guard lock(mutex_);
    // Treated as a user choice, so a pending restore is dropped here as well.
    setSavedSelectionUnlocked(selection, true);
  }
  postStateChange();
}

// Refreshes and corrects the choice under one lock, so other threads never see the new list with
// the old, unresolved choice. No notification is posted, even if the choice changed.
void MicrophoneRoutingManager::refreshDeviceListQuietly() {
  std::lock_guard lock(mutex_);
  refreshDeviceListInternal();
  applyIdleFallbackIfNeeded();
}

void MicrophoneRoutingManager::refreshAndNotify() {
  micLog().debug(QString::fromUtf8("🎤 [mic.routing] refreshAndNotify() — explicit refresh"));
  // Locks and unlocks within the call, so the notification below is queued without the mutex.
  refreshDeviceListQuietly();
  postStateChange();
}

std::optional<QString> MicrophoneRoutingManager::lastExplicitDeviceUID() {
  // No lock is taken, since this reads neither the cache nor the saved choice.
  return AudioSettings::shared().lastExplicitMicrophoneUID();
}

void MicrophoneRoutingManager::postStateChange() {
  // Queued instead of posted directly, so observers run on the main queue whichever thread made
  // the change.
  MainQueue::async([] { NotificationCenter::defaultCenter().post(NotificationName::microphoneRoutingStateDidChange); });
}

int MicrophoneRoutingManager::inputChannelCount(const QString& sourceName) {
  const auto facts = AudioDevices::shared().sourceFacts(sourceName);
  // A negative channel count is raised to 0, so callers can compare the result with a threshold
  // directly.
  return facts ? std::max(facts->channels, 0) : 0;
}

bool MicrophoneRoutingManager::isDeviceAlive(const QString& sourceName) {
  const auto facts = AudioDevices::shared().sourceFacts(sourceName);
  // Asks for the source's facts instead of searching the cache, so the answer does not depend on
  // the last refresh of this manager.
  return facts && facts->usable;
}
