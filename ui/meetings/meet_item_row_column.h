#pragma once

#include "meetings/store/meet_item.h"
#include "ui/meetings/meet_item_row.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>

class QScrollArea;
class ZovedDivider;

// The rows of a list of items, a line between each two, of which only those
// in or near the view of the scroll area around the column exist: as the
// list scrolls, a row that leaves that reach is bound to an item coming into
// it. The column takes the height of every row, each measured for its item
// at the column's width, so the scroll bar's range and place are those of the
// whole list. The row holding the keyboard focus and its neighbours stay
// built, and Tab visits the built rows in list order, so Tab goes on from row
// to row. Main thread.
class MeetItemRowColumn : public QWidget {
 public:
  struct Actions {
    MeetItemRow::Action open;
    MeetItemRow::Action remove;
    MeetItemRow::Action retry;
  };

  // How far above and below the view rows are built, in pixels.
  static constexpr int kReach = 600;

  MeetItemRowColumn(Actions actions, QScrollArea* scroll, QWidget* parent = nullptr);

  // Rows showing an item still listed keep it (and any focus); the others
  // show items anew.
  void setItems(const QList<MeetItem>& items);
  const QList<MeetItem>& items() const { return items_; }
  qsizetype count() const { return items_.size(); }
  // Where row `index` lies in the column, built or not.
  QRect itemRect(qsizetype index) const;
  // The rows that exist now, in list order.
  QList<MeetItemRow*> rows() const;
  MeetItemRow* rowAt(qsizetype index) const;
  // The line above built row `index`; none above the first.
  ZovedDivider* dividerAbove(qsizetype index) const;
  // The items whose rows reach into the view now, first to last.
  std::pair<qsizetype, qsizetype> itemsInView() const;
  // Builds and recycles rows for the current view.
  void updateRows();

  // Told after the view changed (scrolled, resized, laid out again).
  std::function<void()> viewChanged;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Slot {
    MeetItemRow* row = nullptr;
    ZovedDivider* divider = nullptr;
  };

  int heightOf(const MeetItem& item);
  void measureAll();
  void recomputeOffsets();
  void place(qsizetype index, const Slot& slot);
  Slot takeSlot(QList<Slot>& freed, const MeetItem& item);
  void retire(QList<Slot>& freed);
  QRect visiblePart() const;
  std::optional<qsizetype> focusedIndex() const;
  void chainTabOrder();
  void viewMoved();

  Actions actions_;
  QPointer<QScrollArea> scroll_;
  QList<MeetItem> items_;
  QList<int> heights_;  // at measuredWidth_
  QList<int> offsets_;  // top of each row; offsets_[count] is the whole height
  QHash<QString, int> shapeHeights_;  // at measuredWidth_
  int measuredWidth_ = -1;
  std::map<qsizetype, Slot> built_;
  QList<Slot> spare_;  // hidden, for items to come
  bool updating_ = false;
};
