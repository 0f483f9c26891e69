#pragma once

#include "meetings/store/meet_live_record.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class MeetMarkdownView;
class Timer;

// The first `count` user-perceived characters (grapheme clusters) of
// `text`: never half a surrogate pair, a letter without its marks, or part
// of an emoji sequence. A count at or beyond the text's length gives it all.
QString meetGraphemePrefix(const QString& text, qsizetype count);

// A small indeterminate progress indicator: an arc turning on the process
// clock while it is on screen.
class MeetActivityIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit MeetActivityIndicator(QWidget* parent = nullptr);
  ~MeetActivityIndicator() override;

  QSize sizeHint() const override;
  bool isSpinning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int phase_ = 0;
  std::unique_ptr<Timer> timer_;
};

// The estimated progress of a summary the service is writing: a bar and
// a status line, recomputed from the start time at each redraw (15 times a
// second, once a second under reduced motion) and still once finished.
// One accessibility element; painted, so it has no children.
class MeetSummaryProgressBar : public QWidget {
  Q_OBJECT

 public:
  struct Shown {
    double value = 0;  // 0...1
    QString status;
    QString accessibleName;
    bool operator==(const Shown&) const = default;
  };
  // What the bar shows `elapsed` seconds after writing began.
  static Shown shown(double elapsed, double expectedSeconds, bool isRetry, bool isFinished);
  // How often it redraws.
  static std::chrono::milliseconds redrawInterval(bool reduceMotion);

  // `reduceMotion` none: the desktop's setting (Qt's general UI effects).
  MeetSummaryProgressBar(QDateTime startedAt, double expectedSeconds, bool isRetry, bool isFinished,
                         std::optional<bool> reduceMotion = std::nullopt, QWidget* parent = nullptr);
  ~MeetSummaryProgressBar() override;

  void setState(QDateTime startedAt, double expectedSeconds, bool isRetry, bool isFinished);
  // What is drawn now.
  const Shown& current() const { return current_; }
  // The redraw schedule runs (it pauses once finished and off screen).
  bool isTicking() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void redraw();
  void schedule();

  QDateTime startedAt_;
  double expectedSeconds_;
  bool isRetry_;
  bool isFinished_;
  bool reduceMotion_;
  Shown current_;
  std::unique_ptr<Timer> timer_;
};

// Summary markdown that grows as it arrives: each new text is revealed in
// twelve steps of 35 ms from what is already shown (from the start again
// when the text got shorter), counting user-perceived characters. Shown
// only through the meeting markdown view.
class MeetStreamingMarkdown : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSteps = 12;
  static constexpr std::chrono::milliseconds kStep{35};

  explicit MeetStreamingMarkdown(const QString& text = {}, QWidget* parent = nullptr);
  ~MeetStreamingMarkdown() override;

  // Restarts the reveal from the current count.
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // Shows the whole text at once, as a view that comes back to a text it
  // has already revealed (the snapshot scenes).
  void showAll();
  // Characters of the text on screen.
  qsizetype shownCount() const { return shownCount_; }
  bool isRevealing() const;
  MeetMarkdownView* markdownView() const { return view_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void startReveal();
  void step();
  void setShownCount(qsizetype count);

  QString text_;
  qsizetype total_ = 0;
  qsizetype shownCount_ = 0;
  qsizetype from_ = 0;
  int step_ = 0;
  MeetMarkdownView* view_;
  std::unique_ptr<Timer> timer_;
};

// Parts of a live meeting never reached the service: the missing stretches
// and "Try again", which sends the whole recording.
class MeetPartialResultBanner : public QWidget {
  Q_OBJECT

 public:
  MeetPartialResultBanner(QList<MeetLiveGap> gaps, std::function<void()> onResend, QWidget* parent = nullptr);

  // A gap boundary: whole seconds (halves away from zero) as "m:ss", from an
  // hour on "h:mm:ss". Negative and NaN read 0:00; huge values are held.
  static QString clock(double seconds);
  static QString detailLine(const QList<MeetLiveGap>& gaps);

  TokenLabel* titleText() const { return title_; }
  TokenLabel* detailText() const { return detail_; }
  QAbstractButton* resendButton() const { return resend_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TokenLabel* title_;
  TokenLabel* detail_;
  QAbstractButton* resend_;
  std::function<void()> onResend_;
};

// The transcript arrived but no summary was written; "Try the summary
// again" only when a retry is possible.
class MeetSummaryMissingCard : public ZovedCard {
  Q_OBJECT

 public:
  MeetSummaryMissingCard(bool canRetry, std::function<void()> onRetry, QWidget* parent = nullptr);

  TokenLabel* messageText() const { return message_; }
  QAbstractButton* retryButton() const { return retry_; }

 private:
  TokenLabel* message_;
  QAbstractButton* retry_ = nullptr;
  std::function<void()> onRetry_;
};

// A one-line information note (wrapping as far as it needs), with the
// icon on its first line.
class MeetLiveVoiceNotice : public QWidget {
  Q_OBJECT

 public:
  explicit MeetLiveVoiceNotice(const QString& text, QWidget* parent = nullptr);

  TokenLabel* noteText() const { return text_; }
  SymbolView* icon() const { return icon_; }

 private:
  SymbolView* icon_;
  TokenLabel* text_;
};

// The outline look of the meeting views' buttons: card colour, hairline,
// radius md, padded md × xxs.
OutlinedTextButton* makeMeetOutlineButton(const QString& label, QWidget* parent = nullptr);
