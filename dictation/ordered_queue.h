#pragma once

#include "dictation/paste_sequencer.h"
#include "dictation/queue_strategy.h"

#include <map>
#include <memory>

class Timer;

// Several overlapping dictations whose texts go in in start order, through
// a paste sequencer. Once a second dictation starts while another is in the
// run the queue has "formed": from then on it sends telemetry, arms
// watchdogs, shows the chip, holds turns for the key release and records
// what is lost at quit.
class OrderedQueue : public QueueStrategy {
 public:
  enum class Stage { recording, stt, formatting, pasteWait };
  static QString stageRawValue(Stage stage);

  OrderedQueue(PasteDoor& door, DictationQueue::Presenter presenter, DictationQueue::Environment env,
               std::function<void()> onDrained, const DictationQueueConfig& config);
  ~OrderedQueue() override;

  DictationQueue::StartCheck canStart(bool isLive, bool activityIdle, bool liveFinalizing) override;
  bool contains(const std::shared_ptr<DictationJob>& job) const override;
  void enqueue(const std::shared_ptr<DictationJob>& job) override;
  void stopped(const std::shared_ptr<DictationJob>& job) override;
  void speechToTextFinished(const std::shared_ptr<DictationJob>& job) override;
  void submit(const std::shared_ptr<DictationJob>& job, const QString& text,
              DictationQueue::AfterPaste afterPaste) override;
  void settle(const std::shared_ptr<DictationJob>& job, const QString& outcome) override;
  bool queuePasteLast(const QString& fallback, std::function<std::optional<QString>()> latest,
                      DictationQueue::PasteLastDone done) override;
  void triggerReleased() override;
  QStringList unsettledStages() const override;

  bool formed() const { return formed_; }

 private:
  struct Info {
    std::shared_ptr<DictationJob> job;
    int position = 0;
    Stage stage = Stage::recording;
    std::optional<double> stoppedAt;
    std::optional<double> readyAt;
    std::optional<QString> text;
    DictationQueue::AfterPaste afterPaste;
    std::unique_ptr<Timer> watchdog;
  };
  struct PasteLastItem {
    QString fallback;
    std::function<std::optional<QString>()> latest;
    DictationQueue::PasteLastDone done;
  };
  // A turn whose paste is under way: its entries have left the queue's
  // lists, so nothing that comes meanwhile (a settle, a watchdog) finds them.
  struct TurnInFlight {
    PasteSequencer::Turn turn;
    qint64 heldMs = 0;
    double began = 0;
    bool formed = false;
    std::map<QString, Info> infos;
    std::map<QString, PasteLastItem> pasteLasts;
  };
  struct HeldTurn {
    PasteSequencer::Turn turn;
    double since = 0;
  };

  void act(const PasteSequencer::Step& step);
  void reportMovedAside(const QString& id);
  void begin(const PasteSequencer::Turn& turn);
  void finishKeyWait();
  // `began`: when the turn was handed out (the start of a key-release hold).
  void execute(const PasteSequencer::Turn& turn, qint64 heldMs, double began);
  void finishTurn(TurnInFlight flight, const PasteDoor::Result& pasted);
  void scheduleWake(double at);
  void armWatchdog(const QString& id);
  void watchdogFired(const QString& id);
  void drainIfEmpty();
  double now() const { return env_.now(); }
  static qint64 millis(double seconds);

  PasteDoor& door_;
  DictationQueue::Presenter presenter_;
  DictationQueue::Environment env_;
  std::function<void()> onDrained_;
  PasteSequencer sequencer_;
  std::map<QString, Info> infos_;
  std::map<QString, PasteLastItem> pasteLasts_;
  int nextPosition_ = 1;
  bool formed_ = false;
  std::optional<double> lastStopAt_;
  std::optional<HeldTurn> heldTurn_;
  std::unique_ptr<Timer> heldCap_;
  std::unique_ptr<Timer> wake_;
  double formedAt_ = 0;
  int maxDepth_ = 0;
  int jobsInQueue_ = 0;
  int pastedLate_ = 0;
  int failed_ = 0;
  int empty_ = 0;
  int combinedPastes_ = 0;
  bool drained_ = false;
};
