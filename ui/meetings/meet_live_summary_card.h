#pragma once

#include "meetings/chat/meet_live_summary_store.h"
#include "ui/kit/card.h"

#include <QDateTime>
#include <QString>

#include <memory>

class MeetActivityIndicator;
class MeetStreamingMarkdown;
class QHBoxLayout;
class QVBoxLayout;
class Timer;
class TokenLabel;

// The summary of one meeting while the service still writes it: the text
// so far (growing as it arrives), else a waiting row whose words change
// once the wait grows long, else a quiet placeholder when the owner shows
// progress elsewhere. The owner hands each changed entry to setEntry; the
// streaming text keeps what it has already revealed.
class MeetLiveSummaryCard : public ZovedCard {
  Q_OBJECT

 public:
  enum class Content { streaming, waiting, placeholder };

  static Content contentFor(const MeetLiveSummaryStore::Entry& entry, bool showsOwnProgress);
  // Slow once `elapsed` reaches the threshold; NaN on either side never is.
  static bool isSlow(double elapsed, double slowAfterSeconds);
  static QString waitingText(bool isRetry, bool slow);

  MeetLiveSummaryCard(MeetLiveSummaryStore::Entry entry, double slowAfterSeconds, qreal readingWidth,
                      bool showsOwnProgress, QWidget* parent = nullptr);
  ~MeetLiveSummaryCard() override;

  void setEntry(MeetLiveSummaryStore::Entry entry);
  void setShowsOwnProgress(bool shows);

  const MeetLiveSummaryStore::Entry& entry() const { return entry_; }
  bool showsOwnProgress() const { return showsOwnProgress_; }
  Content content() const { return contentFor(entry_, showsOwnProgress_); }

  // Parts of the current content; absent ones are null.
  MeetStreamingMarkdown* streamingText() const { return streaming_; }
  QWidget* stillWritingRow() const { return stillWriting_; }
  TokenLabel* waitingLabel() const { return waitingText_; }
  TokenLabel* placeholderText() const { return placeholder_; }
  // The once-a-second schedule of the waiting row runs.
  bool isTicking() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void clearContent();
  void refreshWaiting();
  void scheduleTick();
  QWidget* progressRow(TokenLabel* label);

  MeetLiveSummaryStore::Entry entry_;
  double slowAfterSeconds_;
  qreal readingWidth_;
  bool showsOwnProgress_;
  std::optional<Content> built_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
  MeetStreamingMarkdown* streaming_ = nullptr;
  QWidget* stillWriting_ = nullptr;
  TokenLabel* waitingText_ = nullptr;
  TokenLabel* placeholder_ = nullptr;
  std::unique_ptr<Timer> tick_;
};
