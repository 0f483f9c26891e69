#pragma once

#include "meetings/store/meet_item.h"
#include "ui/kit/symbols.h"
#include "ui/meetings/meet_item_row_column.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>

class QMessageBox;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class ZovedEmptyState;

// The past items of one kind as rows in one card, page by page, for the
// Meetings and Transcriber tabs: only the rows in or near the view exist
// (MeetItemRowColumn), and a row that comes into view asks the store for the
// next page. Main thread; lives inside its owner widget.
class MeetItemRowList {
 public:
  struct Empty {
    SymbolName symbol;
    QString title;
    QString message;
    int minimumHeight = 0;
  };
  using Actions = MeetItemRowColumn::Actions;

  // The card or the empty state goes into `body`; `page` is the list page
  // and `scroll` its scroll area, whose scrolling re-checks the rows in view.
  MeetItemRowList(QWidget* owner, QVBoxLayout* body, QWidget* page, QScrollArea* scroll, MeetJobKind kind,
                  Empty empty, Actions actions);
  ~MeetItemRowList();

  void show(const QList<MeetItem>& items);
  // A row's open: the item with the texts its page shows, which the listed
  // rows leave out, goes to `Actions::open` once read.
  void open(const MeetItem& row);
  // Looks for rows that came into view once the layout has settled.
  void scheduleVisibilityCheck();
  // Back from an item's page the list starts again from its first page,
  // shown from its top: left scrolled down, the reloaded page's last row
  // would be in view at once and the next page would load right behind it.
  void scrollToTop();
  // Snapshot fixtures ask the store for nothing.
  void setLoadsMore(bool loadsMore) { loadsMore_ = loadsMore; }

  ZovedEmptyState* emptyState() const { return emptyState_; }
  QWidget* card() const { return card_; }
  // The rows inside the card; none while the list is empty.
  MeetItemRowColumn* column() const { return column_; }
  // The items listed, whether their rows exist or not.
  qsizetype count() const { return column_ ? column_->count() : 0; }
  // The rows that exist now, in list order.
  QList<MeetItemRow*> rows() const { return column_ ? column_->rows() : QList<MeetItemRow*>(); }
  // The row of item `index` while it exists.
  MeetItemRow* rowAt(qsizetype index) const { return column_ ? column_->rowAt(index) : nullptr; }
  // The line above the row at `index`; none above the first.
  ZovedDivider* dividerAbove(qsizetype index) const { return column_ ? column_->dividerAbove(index) : nullptr; }

 private:
  void checkVisibleRows();
  static QCoro::Task<> openWhole(QPointer<QWidget> owner, MeetItemRowList* list, MeetItem row, quint64 asked);

  QPointer<QWidget> owner_;
  QVBoxLayout* body_;
  QPointer<QWidget> page_;
  QPointer<QScrollArea> scroll_;
  MeetJobKind kind_;
  Empty empty_;
  Actions actions_;
  bool loadsMore_ = true;
  ZovedEmptyState* emptyState_ = nullptr;
  QWidget* card_ = nullptr;
  MeetItemRowColumn* column_ = nullptr;
  QSet<QUuid> visible_;
  bool checkQueued_ = false;
  quint64 openAsked_ = 0;
};

// The window-modal "Delete …?" question with the store's warning for the
// item; `done` runs once however it closes, true only for Delete.
QMessageBox* openMeetDeleteConfirmation(QWidget* parent, const QString& question, const MeetItem& item,
                                        std::function<void(bool confirmed)> done);
