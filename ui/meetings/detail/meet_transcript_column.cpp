/*
 * Lays out a long list of rows while keeping widgets only for those near the visible part. Row
 * tops come from a running sum over measured or estimated heights, and that sum also fixes the
 * column's own height. Scrolling, resizing, moving and showing all lead to updateVisibleRows(),
 * which drops far rows, builds near ones and replaces their estimates with measured heights. Each
 * such correction can resize the column and re-enter the same method, so a flag makes the nested
 * call return at once.
 */
#include "ui/meetings/detail/meet_transcript_column.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

MeetTranscriptColumn::MeetTranscriptColumn(qsizetype count, int spacing, int maxRowWidth, Builder build,
                                           Estimator estimate, QWidget* parent)
    : QWidget(parent),
      count_(std::max<qsizetype>(count, 0)),
      spacing_(spacing),
      maxRowWidth_(maxRowWidth),
      build_(std::move(build)),
      estimate_(std::move(estimate)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Offsets built from estimates give the column its full height, and so a scroll range, before
  // any row exists.
  recomputeOffsets();
}

// The viewport drops a filter that is gone on its own; the scroll area may be
// half destroyed by now (its children go first), so it is not touched.
MeetTranscriptColumn::~MeetTranscriptColumn() = default;

QWidget* MeetTranscriptColumn::rowAt(qsizetype index) const {
  const auto found = built_.find(index);
  return found == built_.end() ? nullptr : found->second;
}

// Never below 1, so estimators and heightForWidth() do not see a zero width while the column is
// still collapsed.
int MeetTranscriptColumn::rowWidth() const { return std::max(1, std::min(width(), maxRowWidth_)); }

// A measured height wins over the estimate and outlives its row, so a row that was dropped and
// comes back does not shift its neighbours. The minimum of 1 keeps empty rows from sharing one
// offset.
int MeetTranscriptColumn::heightOf(qsizetype index) const {
  const auto found = measured_.constFind(index);
  if (found != measured_.constEnd()) return *found;
  return std::max(estimate_ ? estimate_(index, rowWidth()) : 40, 1);
}

QRect MeetTranscriptColumn::rowRect(qsizetype index) const {
  if (index < 0 || index >= count_) return {};
  // The offsets include the gap after each row but the last, so it is taken off here. With spacing
  // 6 and offsets 0, 46, 86, both rows are 40 high.
  return QRect(0, offsets_[index], rowWidth(), offsets_[index + 1] - offsets_[index] - (index + 1 < count_ ? spacing_ : 0));
}

void MeetTranscriptColumn::recomputeOffsets() {
  if (measuredWidth_ != rowWidth()) {
    // Heights were measured at another width: measure the built rows again.
    measured_.clear();
    measuredWidth_ = rowWidth();
    for (const auto& [index, row] : built_) measured_.insert(index, std::max(row->heightForWidth(measuredWidth_), 1));
  }
  offsets_.resize(count_ + 1);
  int y = 0;
  for (qsizetype i = 0; i < count_; ++i) {
    offsets_[i] = y;
    y += heightOf(i) + (i + 1 < count_ ? spacing_ : 0);
  }
  offsets_[count_] = y;
  // Fixing the height can deliver a resize event right away, so it is done only after all offsets
  // are final.
  if (height() != y || minimumHeight() != y) setFixedHeight(y);
}

void MeetTranscriptColumn::placeRows() {
  for (const auto& [index, row] : built_) {
    const QRect rect = rowRect(index);
    if (row->geometry() != rect) row->setGeometry(rect);
  }
}

void MeetTranscriptColumn::remeasure() {
  for (const auto& [index, row] : built_) measured_.insert(index, std::max(row->heightForWidth(rowWidth()), 1));
  recomputeOffsets();
  placeRows();
  updateVisibleRows();
}

void MeetTranscriptColumn::rebuildRows() {
  for (auto& [index, row] : built_) {
    row->hide();
    // Deferred deletion lets a handler still running inside a row finish first.
    row->deleteLater();
  }
  built_.clear();
  measured_.clear();
  recomputeOffsets();
  updateVisibleRows();
}

QRect MeetTranscriptColumn::visiblePart() const {
  QRect area = rect();
  for (const QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    // Clips to each ancestor in the column's own coordinates. When the column's top lies 1000
    // pixels above an 800 pixel high viewport, y 1000 to 1799 remains.
    area &= QRect(mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
    if (ancestor->isWindow()) break;
  }
  return area;
}

void MeetTranscriptColumn::watchScrollArea() {
  // Each show calls this again; the early return keeps the scroll connection single.
  if (viewport_) return;
  for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(ancestor)) {
      viewport_ = area->viewport();
      connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisibleRows(); });
      area->viewport()->installEventFilter(this);
      return;
    }
  }
}

void MeetTranscriptColumn::updateVisibleRows() {
  if (updating_ || count_ == 0 || !isVisible()) return;
  updating_ = true;
  const QRect seen = visiblePart();
  if (seen.isEmpty()) {
    updating_ = false;
    return;
  }
  const int top = seen.top() - kReach;
  const int bottom = seen.bottom() + kReach;
  // Rows far out of reach go, unless one holds the keyboard focus (an open
  // correction field).
  for (auto it = built_.begin(); it != built_.end();) {
    const QRect rect = rowRect(it->first);
    // Building reaches 600 pixels out but dropping starts at 1200, so small scrolls do not rebuild
    // the same rows. With 1000 to 1800 visible, rows are built for 400 to 2400 and dropped above
    // -200 or below 3000.
    const bool far = rect.bottom() < top - kReach || rect.top() > bottom + kReach;
    QWidget* focus = QApplication::focusWidget();
    if (far && !(focus && it->second->isAncestorOf(focus))) {
      it->second->deleteLater();
      it->second->hide();
      it = built_.erase(it);
    } else {
      ++it;
    }
  }
  // The first row reaching into view, by the offsets.
  const auto first = std::upper_bound(offsets_.begin(), offsets_.begin() + count_, top);
  // The search finds the first row starting after `top`, so the one before it covers `top`. With
  // offsets 0, 100, 200 and top 150 it finds row 2 and starts at row 1; a negative top is clamped
  // to row 0.
  qsizetype index = std::max<qsizetype>(std::distance(offsets_.begin(), first) - 1, 0);
  bool measuredAnew = false;
  for (; index < count_ && offsets_[index] <= bottom; ++index) {
    if (built_.contains(index)) continue;
    QWidget* row = build_(index, this);
    built_.emplace(index, row);
    const int measured = std::max(row->heightForWidth(rowWidth()), 1);
    if (measured != heightOf(index)) measuredAnew = true;
    measured_.insert(index, measured);
    // The loop condition and rowRect() read the offsets, so a wrong estimate must be corrected
    // before this row is placed and the next one considered.
    if (measuredAnew) recomputeOffsets();
    row->setGeometry(rowRect(index));
    row->show();
  }
  if (measuredAnew) {
    recomputeOffsets();
    placeRows();
  }
  updating_ = false;
}

bool MeetTranscriptColumn::event(QEvent* event) {
  // A row asks to be laid out again: its content changed its height.
  if (event->type() == QEvent::LayoutRequest) remeasure();
  return QWidget::event(event);
}

bool MeetTranscriptColumn::eventFilter(QObject* watched, QEvent* event) {
  if (viewport_ && watched == viewport_ && event->type() == QEvent::Resize) updateVisibleRows();
  return QWidget::eventFilter(watched, event);
}

void MeetTranscriptColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The column changes its own height often; only a new width can make measured heights stale.
  if (event->oldSize().width() != event->size().width()) {
    recomputeOffsets();
    placeRows();
  }
  updateVisibleRows();
}

void MeetTranscriptColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Looked up on show, because the column may be put into its scroll area only after it was
  // constructed.
  watchScrollArea();
  updateVisibleRows();
}

void MeetTranscriptColumn::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  updateVisibleRows();
}
