#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QtGlobal>

#include <functional>
#include <map>

class QAbstractScrollArea;

// A column of many rows of which only those near the visible part exist:
// rows are built as they come within reach of the viewport of the scroll
// area around the column and dropped when they are far from it. Heights of
// rows not measured yet are estimates; measured ones are kept per width.
// The column takes the height of all its rows. Main thread.
class MeetTranscriptColumn : public QWidget {
  Q_OBJECT

 public:
  // Builds row `index`; the row reports its height through heightForWidth().
  using Builder = std::function<QWidget*(qsizetype index, QWidget* parent)>;
  // A guess at row `index`'s height at `width` before it is built.
  using Estimator = std::function<int(qsizetype index, int width)>;

  // How far beyond the visible part rows are built, in pixels.
  static constexpr int kReach = 600;

  MeetTranscriptColumn(qsizetype count, int spacing, int maxRowWidth, Builder build, Estimator estimate,
                       QWidget* parent = nullptr);
  ~MeetTranscriptColumn() override;

  qsizetype count() const { return count_; }
  // The rows that exist now, by index.
  const std::map<qsizetype, QWidget*>& builtRows() const { return built_; }
  QWidget* rowAt(qsizetype index) const;
  // Where row `index` lies in the column (estimated when not built).
  QRect rowRect(qsizetype index) const;
  // Measures the built rows again (their content changed) and lays out.
  void remeasure();
  // Drops every built row and builds the visible ones anew (what they show
  // beyond their own line changed: names, colours).
  void rebuildRows();
  // Builds and drops rows for the current visible part.
  void updateVisibleRows();

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  int rowWidth() const;
  int heightOf(qsizetype index) const;
  void recomputeOffsets();
  void placeRows();
  QRect visiblePart() const;
  void watchScrollArea();

  qsizetype count_;
  int spacing_;
  int maxRowWidth_;
  Builder build_;
  Estimator estimate_;
  std::map<qsizetype, QWidget*> built_;
  QHash<qsizetype, int> measured_;  // at measuredWidth_
  int measuredWidth_ = -1;
  QList<int> offsets_;  // top of each row; offsets_[count_] is the total
  QPointer<QWidget> viewport_;  // of the scroll area the rows show in
  bool updating_ = false;
};
