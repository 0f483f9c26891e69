/*
 * Admits a dictation only while activity is idle, so there is no order to keep and the hooks for
 * stops, speech-to-text and key release do nothing.
 */
#pragma once

#include "dictation/queue_strategy.h"

#include <QSet>
#include <QUuid>

// One dictation at a time; its text is pasted at once.
class SingleSessionQueue : public QueueStrategy {
 public:
  SingleSessionQueue(PasteDoor& door, std::function<void()> onDrained);

  DictationQueue::StartCheck canStart(bool isLive, bool activityIdle, bool liveFinalizing) override;
  bool contains(const std::shared_ptr<DictationJob>& job) const override;
  void enqueue(const std::shared_ptr<DictationJob>& job) override;
  void stopped(const std::shared_ptr<DictationJob>&) override {}
  void speechToTextFinished(const std::shared_ptr<DictationJob>&) override {}
  void submit(const std::shared_ptr<DictationJob>& job, const QString& text,
              DictationQueue::AfterPaste afterPaste) override;
  void settle(const std::shared_ptr<DictationJob>& job, const QString& outcome) override;
  // Declines the request: nothing is queued and the done callback is dropped uncalled.
  bool queuePasteLast(const QString&, std::function<std::optional<QString>()>, DictationQueue::PasteLastDone) override {
    return false;
  }
  void triggerReleased() override {}
  QStringList unsettledStages() const override { return {}; }

 private:
  void leave(const QUuid& id);

  // Held by reference, so the door must outlive this object.
  PasteDoor& door_;
  std::function<void()> onDrained_;
  // Dictations enqueued and neither pasted nor settled yet; finding it empty after a removal is
  // what triggers onDrained_.
  QSet<QUuid> ids_;
};
