#pragma once

#include "meetings/store/meet_item.h"
#include "ui/kit/symbols.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>

class MeetItemRow;
class QMessageBox;
class QScrollArea;
class QVBoxLayout;
class QWidget;
class ZovedDivider;
class ZovedEmptyState;

// The past items of one kind as rows in one card, page by page, for the
// Meetings and Transcriber tabs: a page appended after the rows shown adds
// only its rows, and a row that comes into view asks the store for the next
// page. Main thread; lives inside its owner widget.
class MeetItemRowList {
 public:
  struct Empty {
    SymbolName symbol;
    QString title;
    QString message;
    int minimumHeight = 0;
  };
  struct Actions {
    std::function<void(const MeetItem&)> open;
    std::function<void(const MeetItem&)> remove;
    std::function<void(const MeetItem&)> retry;
  };

  // The card or the empty state goes into `body`; `page` is the list page
  // and `scroll` its scroll area, whose scrolling re-checks the rows in view.
  MeetItemRowList(QWidget* owner, QVBoxLayout* body, QWidget* page, QScrollArea* scroll, MeetJobKind kind,
                  Empty empty, Actions actions);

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
  const QList<MeetItemRow*>& rows() const { return rows_; }
  // The line above the row at `index`; none above the first.
  ZovedDivider* dividerAbove(qsizetype index) const;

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
  QVBoxLayout* column_ = nullptr;
  QList<MeetItemRow*> rows_;
  QList<ZovedDivider*> dividers_;  // one per row: the line above it, none for the first
  QSet<QUuid> visible_;
  bool checkQueued_ = false;
  quint64 openAsked_ = 0;
};

// The window-modal "Delete …?" question with the store's warning for the
// item; `done` runs once however it closes, true only for Delete.
QMessageBox* openMeetDeleteConfirmation(QWidget* parent, const QString& question, const MeetItem& item,
                                        std::function<void(bool confirmed)> done);
