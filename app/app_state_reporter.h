#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/notification_center.h"

class SerialQueue;
class Timer;
struct AppStateSnapshot;

// Keeps the account service's copy of the app-state snapshot current:
// settings notifications mark it dirty, an upload follows 5 s after the last
// of them, and an hourly tick retries while still dirty. Sends nothing under
// the remote switch "app_state.disabled", without usage-data consent or while
// signed out, nor when the body equals the last one the service accepted.
//
// Its state lives on the main thread, which stands in for a queue of its
// own; notifications posted elsewhere hop there first.
class AppStateReporter : public QObject {
 public:
  static constexpr std::chrono::milliseconds debounceDelay{5000};
  static constexpr std::chrono::milliseconds safetyInterval{3'600'000};

  AppStateReporter();
  ~AppStateReporter() override;

  static AppStateReporter& shared();

  // Main thread, once; later calls do nothing.
  void start();

  // {"email", "snapshot"} as compact JSON with sorted keys at every level.
  static std::optional<QByteArray> encodeRequestBody(const QString& email, const AppStateSnapshot& snapshot);

 private:
  void handleChange();
  void handleSafetyTick();
  void scheduleDebouncedUpload();
  void uploadIfNeeded();
  void clearDirtyIfUnchanged(quint64 generationAtStart);

  static QCoro::Task<> runAttempt(QPointer<AppStateReporter> self, quint64 generationAtStart);
  static QCoro::Task<> send(QPointer<AppStateReporter> self, QByteArray payload, quint64 generationAtStart);
  bool shouldUpload() const;
  std::optional<QString> authenticatedEmail() const;

  std::vector<ObserverToken> observers_;
  std::unique_ptr<Timer> safetyTimer_;
  std::unique_ptr<Timer> pendingDebounce_;
  // Collects snapshots off the main thread.
  std::unique_ptr<SerialQueue> collectQueue_;
  bool isStarted_ = false;
  bool isDirty_ = true;
  quint64 dirtyGeneration_ = 0;
};
