/*
 * Stands in for a long list at its full height while showing row widgets just for the items near
 * the view, the focused row with its neighbours, and a row being renamed. Heights are measured
 * once per item shape at the current width and summed into offsets, which binary searches turn
 * into ranges of items. New items, scrolling, resizing, showing and focus changes all lead to
 * updateRows, which frees rows out of reach and builds the missing ones. A row and its divider
 * travel as one slot between built_, keyed by item index, and spare_, which holds hidden slots for
 * reuse.
 */
#include "ui/meetings/meet_item_row_column.h"

#include "core/date_texts.h"
#include "ui/kit/rows.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace {

// Past Latin Extended-B a text may be drawn in a fallback font whose lines
// are taller than the row's own font.
bool mayFallBack(const QString& text) {
  // This looks at UTF-16 units, so the surrogates of an emoji (0xD800 and up) count as well.
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x024F; });
}

// Today's date text stands for the dates in the meta lines. It is tested on the first call and the
// answer kept for the rest of the process.
bool localeMayFallBack() {
  static const bool fallsBack = mayFallBack(DateTexts::mediumDateShortTime(QDateTime::currentDateTime()));
  return fallsBack;
}

// The separator and the plus sign keep an absent text (0x1F alone) apart from an empty one (0x1F
// and "+"), so the two give different keys.
void appendPart(QString& key, const std::optional<QString>& text) {
  key += QChar(0x1F);
  if (text) key += QLatin1Char('+') + *text;
}

// What a row's height depends on besides the width: the parts it shows and
// the texts that wrap. Items of one shape are measured once; an item whose
// title or meta line may need a fallback font is measured by itself.
QString shapeKey(const MeetItem& item) {
  const MeetItemRowPresenter shown(item);
  // One bit for each control: Rename 1, Delete 2, Retry 4. Rename and Delete without Retry give 3.
  QString key = QString::number(int(shown.showsRename()) | int(shown.showsDelete()) << 1 | int(shown.showsRetry()) << 2);
  appendPart(key, shown.stopReasonText());
  appendPart(key, shown.failureText());
  if (localeMayFallBack() || mayFallBack(item.title) || (item.promptName && mayFallBack(*item.promptName))) {
    appendPart(key, item.title);
    appendPart(key, shown.metaLine());
  }
  return key;
}

}  // namespace

MeetItemRowColumn::MeetItemRowColumn(Actions actions, QScrollArea* scroll, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), scroll_(scroll) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(0);
  // The card around the column and the view move and resize without the
  // column's own geometry changing.
  if (parent) parent->installEventFilter(this);
  if (scroll) {
    scroll->viewport()->installEventFilter(this);
    QScrollBar* bar = scroll->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &MeetItemRowColumn::viewMoved);
    connect(bar, &QScrollBar::rangeChanged, this, &MeetItemRowColumn::viewMoved);
  }
  // A row reached by the keyboard gets its neighbours before the next Tab.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && isAncestorOf(now)) updateRows();
  });
}

// Carries over what still holds from the old list, heights and built rows alike, before items_ is
// replaced. Both lookups read the old items_, heights_ and built_, so these are assigned after the
// matching.
void MeetItemRowColumn::setItems(const QList<MeetItem>& items) {
  // A page appended keeps the heights of the rows before it.
  QList<int> heights(items.size(), -1);
  QHash<QUuid, qsizetype> before;
  for (qsizetype i = 0; i < items_.size(); ++i) {
    if (i < items.size() && items_[i] == items[i]) {
      heights[i] = heights_[i];
    } else {
      before.insert(items_[i].id, i);
    }
  }
  // Items that moved are found by id. With A, B replaced by X, A, B no index matches, but A and B
  // still get their old heights here; a changed item fails the comparison and stays at -1, to be
  // measured.
  for (qsizetype i = 0; i < items.size() && !before.isEmpty(); ++i) {
    if (heights[i] >= 0) continue;
    const auto found = before.constFind(items[i].id);
    if (found != before.constEnd() && items_[*found] == items[i]) heights[i] = heights_[*found];
  }

  // Built rows follow their items to their new places.
  QHash<QUuid, qsizetype> placeOf;
  placeOf.reserve(built_.size());
  for (const auto& [index, slot] : built_) placeOf.insert(slot.row->item().id, -1);
  for (qsizetype i = 0; i < items.size(); ++i) {
    const auto found = placeOf.find(items[i].id);
    if (found != placeOf.end()) *found = i;
  }
  std::map<qsizetype, Slot> kept;
  QList<Slot> freed;
  for (const auto& [index, slot] : built_) {
    const qsizetype now = placeOf.value(slot.row->item().id, -1);
    // A row is freed when its item is gone (-1) or when another row already took the place, which
    // happens if two built rows share an id.
    if (now < 0 || kept.contains(now)) {
      freed << slot;
      continue;
    }
    // Binding closes an open title form, so a row whose item is unchanged is left alone.
    if (!(slot.row->item() == items[now])) slot.row->bind(items[now]);
    kept.emplace(now, slot);
  }

  items_ = items;
  heights_ = std::move(heights);
  built_ = std::move(kept);
  // Carried heights hold for measuredWidth_ alone; at another width every item is measured again.
  if (measuredWidth_ == width()) {
    for (qsizetype i = 0; i < items_.size(); ++i) {
      if (heights_[i] < 0) heights_[i] = heightOf(items_[i]);
    }
  } else {
    measureAll();
  }
  recomputeOffsets();
  // Kept rows are placed here because updateRows skips indexes already built, and returns early
  // while the column is hidden.
  for (const auto& [index, slot] : built_) place(index, slot);
  retire(freed);
  updateRows();
  // updateRows chains only when it frees or builds a row, while kept rows may have changed order.
  chainTabOrder();
}

int MeetItemRowColumn::heightOf(const MeetItem& item) {
  const QString key = shapeKey(item);
  const auto found = shapeHeights_.constFind(key);
  if (found != shapeHeights_.constEnd()) return *found;
  // A row of its own, never shown, inheriting the column's font and style.
  MeetItemRow probe(item, {}, {}, {}, this);
  // At least one pixel, so that each item covers some part of the column; -1 is left to mean
  // unmeasured.
  const int height = std::max(probe.heightAt(measuredWidth_), 1);
  shapeHeights_.insert(key, height);
  return height;
}

void MeetItemRowColumn::measureAll() {
  shapeHeights_.clear();
  measuredWidth_ = width();
  heights_.resize(items_.size());
  for (qsizetype i = 0; i < items_.size(); ++i) heights_[i] = heightOf(items_[i]);
}

// Heights 50, 60 and 40 give offsets 0, 51 and 112 and a total of 152 in the extra last entry. The
// height is set last, since the resize can run updateRows on these offsets at once.
void MeetItemRowColumn::recomputeOffsets() {
  const qsizetype count = items_.size();
  offsets_.resize(count + 1);
  int y = 0;
  for (qsizetype i = 0; i < count; ++i) {
    offsets_[i] = y;
    // One line under every row but the last.
    y += heights_[i] + (i + 1 < count ? 1 : 0);
  }
  offsets_[count] = y;
  if (minimumHeight() != y || maximumHeight() != y) setFixedHeight(y);
}

QRect MeetItemRowColumn::itemRect(qsizetype index) const {
  if (index < 0 || index >= items_.size()) return {};
  return QRect(0, offsets_[index], width(), heights_[index]);
}

// The divider takes the one pixel left above the row: a row at 51 has its line at 50. The first
// row has none.
void MeetItemRowColumn::place(qsizetype index, const Slot& slot) {
  const QRect rect = itemRect(index);
  if (slot.row->geometry() != rect) slot.row->setGeometry(rect);
  if (index == 0) {
    slot.divider->hide();
    return;
  }
  const QRect line(0, rect.top() - 1, width(), 1);
  if (slot.divider->geometry() != line) slot.divider->setGeometry(line);
  slot.divider->show();
}

QList<MeetItemRow*> MeetItemRowColumn::rows() const {
  QList<MeetItemRow*> shown;
  shown.reserve(qsizetype(built_.size()));
  for (const auto& [index, slot] : built_) shown << slot.row;
  return shown;
}

MeetItemRow* MeetItemRowColumn::rowAt(qsizetype index) const {
  const auto found = built_.find(index);
  return found == built_.end() ? nullptr : found->second.row;
}

ZovedDivider* MeetItemRowColumn::dividerAbove(qsizetype index) const {
  const auto found = built_.find(index);
  return found == built_.end() || index == 0 ? nullptr : found->second.divider;
}

// The column's rectangle cut by each ancestor up to the window, in the column's own coordinates.
// Scrolled down by 300 in a viewport 400 high, it spans 300 to 699 at most.
QRect MeetItemRowColumn::visiblePart() const {
  if (!isVisible()) return {};
  QRect area = rect();
  for (const QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    area &= QRect(mapFrom(ancestor, QPoint(0, 0)), ancestor->size());
    if (ancestor->isWindow()) break;
  }
  return area;
}

std::pair<qsizetype, qsizetype> MeetItemRowColumn::itemsInView() const {
  const QRect seen = visiblePart();
  if (seen.isEmpty() || items_.isEmpty()) return {0, -1};
  const qsizetype count = items_.size();
  // From the row the view's top falls in to the last starting in the view.
  const auto begin = offsets_.cbegin();
  qsizetype first = std::max<qsizetype>(std::upper_bound(begin, begin + count, seen.top()) - begin - 1, 0);
  // The view may begin on the line under that row.
  if (itemRect(first).bottom() < seen.top()) ++first;
  const qsizetype last = std::upper_bound(begin, begin + count, seen.bottom()) - begin - 1;
  if (first >= count || last < first) return {0, -1};
  return {first, last};
}

std::optional<qsizetype> MeetItemRowColumn::focusedIndex() const {
  // The window's focus widget is remembered while the window is inactive, so the focused row stays
  // built then too.
  const QWidget* focus = window()->focusWidget();
  if (!focus || !isAncestorOf(focus)) return std::nullopt;
  for (const auto& [index, slot] : built_) {
    if (slot.row->isAncestorOf(focus)) return index;
  }
  return std::nullopt;
}

// Slots freed in this pass go first, as they are still shown, then hidden spares; new widgets are
// made when both are empty. The caller places and shows the row.
MeetItemRowColumn::Slot MeetItemRowColumn::takeSlot(QList<Slot>& freed, const MeetItem& item) {
  QList<Slot>& from = freed.isEmpty() ? spare_ : freed;
  if (!from.isEmpty()) {
    Slot slot = from.takeLast();
    slot.row->bind(item);
    return slot;
  }
  Slot slot;
  slot.divider = new ZovedSettingsRowDivider(this);
  slot.row = new MeetItemRow(item, actions_.open, actions_.remove, actions_.retry, this);
  return slot;
}

void MeetItemRowColumn::retire(QList<Slot>& freed) {
  for (const Slot& slot : std::as_const(freed)) {
    slot.row->hide();
    slot.divider->hide();
    spare_ << slot;
  }
  freed.clear();
}

void MeetItemRowColumn::updateRows() {
  if (updating_ || !isVisible()) return;
  // Setting the height and showing or hiding rows can send resize and focus events that lead back
  // here; the flag stops a second pass from changing built_ during the loops.
  updating_ = true;
  if (measuredWidth_ != width()) {
    measureAll();
    recomputeOffsets();
    for (const auto& [index, slot] : built_) place(index, slot);
  }
  // The rows within reach of the view, and those the keyboard or the title
  // form holds with their neighbours.
  QList<std::pair<qsizetype, qsizetype>> wanted;
  const QRect seen = visiblePart();
  const qsizetype count = items_.size();
  if (!seen.isEmpty() && count > 0) {
    const auto begin = offsets_.cbegin();
    const int top = seen.top() - kReach;
    const int bottom = seen.bottom() + kReach;
    const qsizetype first = std::max<qsizetype>(std::upper_bound(begin, begin + count, top) - begin - 1, 0);
    const qsizetype last = std::upper_bound(begin, begin + count, bottom) - begin - 1;
    wanted.append({first, last});
  }
  // The range may run past either end, as -1 to 1 for the first row; the building loop clamps it.
  if (const std::optional<qsizetype> focused = focusedIndex()) wanted.append({*focused - 1, *focused + 1});
  for (const auto& [index, slot] : built_) {
    if (slot.row->isRenaming()) wanted.append({index, index});
  }
  const auto isWanted = [&](qsizetype index) {
    return std::any_of(wanted.cbegin(), wanted.cend(), [index](const auto& range) {
      return index >= range.first && index <= range.second;
    });
  };

  // Rows out of reach are taken out before new ones are built, so their widgets can be bound to
  // the items coming into reach.
  QList<Slot> freed;
  for (auto it = built_.begin(); it != built_.end();) {
    if (isWanted(it->first)) {
      ++it;
      continue;
    }
    freed << it->second;
    it = built_.erase(it);
  }
  bool changed = !freed.isEmpty();
  for (const auto& [from, to] : std::as_const(wanted)) {
    for (qsizetype index = std::max<qsizetype>(from, 0); index <= std::min(to, count - 1); ++index) {
      if (built_.contains(index)) continue;
      const Slot slot = takeSlot(freed, items_[index]);
      built_.emplace(index, slot);
      place(index, slot);
      slot.row->show();
      changed = true;
    }
  }
  retire(freed);
  if (changed) chainTabOrder();
  updating_ = false;
}

void MeetItemRowColumn::chainTabOrder() {
  // Rows are made and recycled in any order; Tab follows the list.
  QWidget* previous = nullptr;
  for (const auto& [index, slot] : built_) {
    for (QWidget* control : slot.row->tabControls()) {
      if (previous) QWidget::setTabOrder(previous, control);
      previous = control;
    }
  }
}

void MeetItemRowColumn::viewMoved() {
  // Rows are brought up to date before the callback, so it finds those for the new view.
  updateRows();
  if (viewChanged) viewChanged();
}

void MeetItemRowColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  viewMoved();
}

void MeetItemRowColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewMoved();
}

void MeetItemRowColumn::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Heights measured in another font or style are wrong now.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // No width equals -1, so the next updateRows measures everything again; for a hidden column
    // that waits until showEvent.
    measuredWidth_ = -1;
    updateRows();
  }
}

bool MeetItemRowColumn::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::Resize || event->type() == QEvent::Move) &&
      (watched == parent() || (scroll_ && watched == scroll_->viewport()))) {
    viewMoved();
  }
  return QWidget::eventFilter(watched, event);
}
