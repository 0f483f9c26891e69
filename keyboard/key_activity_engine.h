#pragma once

#include "keyboard/key_activity_counter.h"
#include "keyboard/key_activity_settings.h"
#include "keyboard/key_activity_store.h"
#include "keyboard/key_activity_tap.h"
#include "keyboard/key_event_ring.h"
#include "platform/base/serial_queue.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// Everything the typing statistics do while they run: the ring and its tap,
// the counter with its store, the file. The counter lives on the serial
// queue "zoved.keyactivity.counter"; every file write and delete happens on
// "zoved.keyactivity.io". Every operation may be called from the main
// thread and returns at once, except the three marked synchronous.
class KeyActivityEngine {
 public:
  // The application a process belongs to (its identifier), when there is one.
  using ApplicationForPID = std::function<std::optional<QString>(std::int32_t)>;

  KeyActivityEngine(KeyActivitySettings settings, DayStamp day, QString fileURL, QString ownBundleID,
                    QString frontApp, ApplicationForPID applicationForPID = {});
  ~KeyActivityEngine();

  bool startTap();  // synchronous
  void appChanged(const QString& app, double at);
  void dictationStarted(double at);
  void paste(const QString& app, const QString& sessionID, bool sent, double at);
  void setIME(bool active);
  void updateSettings(const KeyActivitySettings& settings);
  void closeAll();
  void tick(double at, const DayStamp& day, bool secureInput, std::function<void()> dayRolled);
  void finishedDays(std::function<void(std::vector<DayRecord>)> completion);
  void removeDay(const QString& date);
  void stopAndSaveNow();  // synchronous
  void stopAndWipe();     // synchronous
  static void deleteFile(const QString& fileURL);

  // For tests: the ring the tap fills, and a copy of the counter's store
  // taken on the counter queue (synchronous).
  KeyEventRing& ring() { return *ring_; }
  KeyActivityStore storeSnapshot();
  // Waits until every queued operation and write has run (synchronous).
  void waitUntilIdle();

 private:
  void drain();
  void save();
  static void write(const KeyActivityStore& store, const QString& fileURL);

  std::shared_ptr<KeyEventRing> ring_;
  KeyActivityTap tap_;
  QString fileURL_;
  std::int32_t ownPID_;
  QString ownBundleID_;
  ApplicationForPID applicationForPID_;
  // Counter-queue state.
  std::unique_ptr<KeyActivityCounter> counter_;
  std::vector<KeyEventRecord> drained_;
  std::unordered_map<std::int32_t, QString> pidApps_;
  QString frontApp_;
  qint64 ticks_ = 0;
  bool stopped_ = false;
  // Last: they finish their queued work while the state above still exists.
  SerialQueue ioQueue_{QStringLiteral("zoved.keyactivity.io")};
  SerialQueue queue_{QStringLiteral("zoved.keyactivity.counter")};
};
