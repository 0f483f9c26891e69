#pragma once

#include "meetings/store/meet_word_correction.h"

#include <QFont>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTextEdit>

#include <functional>
#include <optional>


// The text of one transcript bubble: read-only and selectable, with the
// corrected stretches underlined with dots. A double-click on a word (or
// Return over a selection) opens a one-line field exactly over it; Return
// in the field hands the typed text to the host, Escape or leaving the
// field cancels. The view knows nothing of meetings: its host answers
// through the callbacks. Main thread.
class MeetBubbleTextView : public QTextEdit {
  Q_OBJECT

 public:
  // What the host answers; replaced on every update of the row, so a call
  // always reaches the newest answers.
  struct Host {
    // The heard text under a mark's key and its places, for the tool tip.
    std::function<std::optional<std::pair<QString, qsizetype>>(const QString& key)> hover;
    // Consent to edit `word` (trimmed), `key` of the first mark it touches.
    std::function<bool(const QString& word, const std::optional<QString>& key)> onBegin;
    // The text confirmed with Return, exactly as typed.
    std::function<void(const QString& text)> onCommit;
    // The field closed, confirmed or not.
    std::function<void()> onEnd;
  };

  static constexpr qreal kLineSpacing = 6;
  // Inter at 14 px, or the application's font at that size.
  static const QFont& font();

  explicit MeetBubbleTextView(QWidget* parent = nullptr);
  ~MeetBubbleTextView() override;

  void setHost(Host host) { host_ = std::move(host); }
  void setCanCorrect(bool can) { canCorrect_ = can; }
  bool canCorrect() const { return canCorrect_; }
  // Shows the text with its marks; the same text and marks again do nothing.
  void show(const QString& text, const QList<MeetCorrector::Mark>& marks);
  const QString& shownText() const { return shownText_; }
  const QList<MeetCorrector::Mark>& marks() const { return marks_; }
  // How often the text was laid out anew by show().
  int rebuilds() const { return rebuilds_; }

  // The text's size at `width`: hugging short text, wrapping long text.
  // Zero, negative or infinite widths lay out at 10000.
  QSize fittingSize(qreal width) const;

  // The character under `point` (viewport coordinates): within 1 px
  // sideways and 2 px above or below a glyph's box.
  std::optional<qsizetype> characterIndex(const QPointF& point) const;
  // The stretch a double-click at `point` edits: the mark there whole, else
  // the word without a possessive "'s"; none without a letter or digit.
  std::optional<std::pair<qsizetype, qsizetype>> wordRange(const QPointF& point) const;
  // The rectangles (viewport coordinates) of a stretch, one per line.
  QList<QRectF> rangeRects(qsizetype location, qsizetype length) const;
  // The tool tip over `point`, or empty.
  QString toolTipText(const QPointF& point) const;

  QLineEdit* field() const { return field_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void beginCorrecting(qsizetype location, qsizetype length);
  void place(const QRectF& over, bool initial);
  void finish(bool commit, bool refocus = true);
  void refuse();

  Host host_;
  bool canCorrect_ = false;
  QList<MeetCorrector::Mark> marks_;
  std::optional<QString> shownTextSet_;
  QString shownText_;
  QPointer<QLineEdit> field_;
  qreal fieldRoomLeft_ = 0;
  int rebuilds_ = 0;
  // The last measurement, until the text changes: rows ask often.
  mutable std::optional<std::pair<qreal, QSize>> lastFit_;
};
