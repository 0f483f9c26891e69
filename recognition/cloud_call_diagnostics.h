/*
 * Holds the optional figures of one cloud call behind a single mutex. The public accessors go
 * through get() and set(), which lock for one field at a time, so two reads in a row are not one
 * consistent snapshot. A field stays empty until it is set, and CloudWhisperClient's readers take
 * empty as a cue to use the process-wide value.
 */
#pragma once

#include "recognition/cloud_stall_trace.h"

#include <QString>

#include <mutex>
#include <optional>

// One dictation job's numbers of its cloud call; written by the recognition
// task, read from the main thread.
class CloudCallDiagnostics {
 public:
  std::optional<int> httpStatus() const { return get(httpStatus_); }
  std::optional<qint64> rttMs() const { return get(rttMs_); }
  std::optional<qint64> requestBytes() const { return get(requestBytes_); }
  std::optional<QString> model() const { return get(model_); }
  std::optional<CloudStallTrace> stallTrace() const { return get(stallTrace_); }

  void setHttpStatus(std::optional<int> v) { set(httpStatus_, std::move(v)); }
  void setRttMs(std::optional<qint64> v) { set(rttMs_, std::move(v)); }
  void setRequestBytes(std::optional<qint64> v) { set(requestBytes_, std::move(v)); }
  void setModel(std::optional<QString> v) { set(model_, std::move(v)); }
  void setStallTrace(std::optional<CloudStallTrace> v) { set(stallTrace_, std::move(v)); }

 private:
  // Returns a copy made under the lock; a reference would be read after the guard is gone.
  template <class T>
  T get(const T& field) const {
    std::lock_guard guard(mutex_);
    return field;
  }
  template <class T>
  void set(T& field, T value) {
    std::lock_guard guard(mutex_);
    field = std::move(value);
  }

  // Mutable because the const getters have to lock it too.
  mutable std::mutex mutex_;
  std::optional<int> httpStatus_;
  std::optional<qint64> rttMs_;
  std::optional<qint64> requestBytes_;
  std::optional<QString> model_;
  std::optional<CloudStallTrace> stallTrace_;
};
