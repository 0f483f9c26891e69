#pragma once

#include <functional>
#include <memory>
#include <mutex>

class DictationJob;

// Where the audio callback finds the job that is capturing now. Its lock
// guards the reference only; the clip has a lock of its own, and the two
// are never held together.
class DictationCaptureSink {
 public:
  std::shared_ptr<DictationJob> job() const {
    std::lock_guard lock(mutex_);
    return job_;
  }
  void setJob(std::shared_ptr<DictationJob> job) {
    std::shared_ptr<DictationJob> old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(job_, std::move(job));
    }
  }
  // Reads the job, lets `change` modify it, writes it back.
  void modifyJob(const std::function<void(std::shared_ptr<DictationJob>&)>& change) {
    auto current = job();
    change(current);
    setJob(std::move(current));
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<DictationJob> job_;
};
