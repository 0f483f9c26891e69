#pragma once

#include "dictation/dictation_queue.h"

#include <QStringList>

#include <memory>

// One queue run's way of admitting and delivering dictations.
// Its pastes are awaited: a strategy is held by shared_ptr, and its
// coroutines hold it weakly across them.
class QueueStrategy : public std::enable_shared_from_this<QueueStrategy> {
 public:
  virtual ~QueueStrategy() = default;

  virtual DictationQueue::StartCheck canStart(bool isLive, bool activityIdle, bool liveFinalizing) = 0;
  virtual bool contains(const std::shared_ptr<DictationJob>& job) const = 0;
  virtual void enqueue(const std::shared_ptr<DictationJob>& job) = 0;
  virtual void stopped(const std::shared_ptr<DictationJob>& job) = 0;
  virtual void speechToTextFinished(const std::shared_ptr<DictationJob>& job) = 0;
  virtual void submit(const std::shared_ptr<DictationJob>& job, const QString& text,
                      DictationQueue::AfterPaste afterPaste) = 0;
  virtual void settle(const std::shared_ptr<DictationJob>& job, const QString& outcome) = 0;
  virtual bool queuePasteLast(const QString& fallback, std::function<std::optional<QString>()> latest,
                              DictationQueue::PasteLastDone done) = 0;
  virtual void triggerReleased() = 0;
  virtual QStringList unsettledStages() const = 0;
};
