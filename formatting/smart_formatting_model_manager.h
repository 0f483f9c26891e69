#pragma once

#include <QString>

#include <memory>
#include <optional>

// Fetches the on-device formatting model into the user's data folder, with
// a persisted state, up to five attempts per launch (retries 30, 60, 120 and
// 240 s after a failure, on the process clock) and "slm_" telemetry. A
// usable model is announced with kModelBecameAvailable.
//
// Inert while SmartFormattingSettings::isLocalSLMEnabled() is false: every
// request then only logs that it was skipped.
//
// The manager's state lives on the main thread, where downloads and timers
// run; the model file's digest is computed on the serial queue
// "zoved.smartFormatting.modelManager".
class SmartFormattingModelManager {
 public:
  // Posted on the main queue, no object, no user info.
  static constexpr auto kModelBecameAvailable = "smartFormattingModelBecameAvailable";

  enum class DownloadState { notStarted, downloading, completed, failed };

  SmartFormattingModelManager();
  ~SmartFormattingModelManager();

  static SmartFormattingModelManager& shared();

  // Returns at once; the decision and any download run on the main thread.
  // Callable from any thread. `trigger` is only logged and reported.
  void ensureModelAvailable(const QString& trigger);

  // Thread-safe; each call looks at the file system afresh.
  static QString localModelDirectory();
  static bool isModelDownloaded();
  static std::optional<QString> resolvedModelPath();

  static DownloadState persistedDownloadState();
  static void setPersistedDownloadState(DownloadState state);
  // "zoved.slm.retryCount": failures since the last success (nothing reads
  // it to decide).
  static qint64 persistedRetryCount();

  // Failed attempts since launch; never goes down.
  int sessionRetryCount() const;
  bool isDownloadInFlight() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
