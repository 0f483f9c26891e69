#include "ui/meetings/meet_item_row_list.h"

#include "meetings/store/meeting_store.h"
#include "ui/kit/card.h"
#include "ui/kit/rows.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_page.h"
#include "ui/meetings/meet_item_row.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

MeetItemRowList::MeetItemRowList(QWidget* owner, QVBoxLayout* body, QWidget* page, QScrollArea* scroll,
                                 MeetJobKind kind, Empty empty, Actions actions)
    : owner_(owner),
      body_(body),
      page_(page),
      scroll_(scroll),
      kind_(kind),
      empty_(std::move(empty)),
      actions_(std::move(actions)) {
  if (!scroll) return;
  QScrollBar* bar = scroll->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, owner, [this] { scheduleVisibilityCheck(); });
  QObject::connect(bar, &QScrollBar::rangeChanged, owner, [this] { scheduleVisibilityCheck(); });
}

void MeetItemRowList::show(const QList<MeetItem>& items) {
  // A page appended after the rows on screen: add only its rows.
  bool appended = card_ && !rows_.isEmpty() && rows_.size() <= items.size();
  for (qsizetype i = 0; appended && i < rows_.size(); ++i) appended = rows_[i]->item() == items[i];

  if (!appended) {
    clearLayoutLater(body_);
    rows_.clear();
    dividers_.clear();
    visible_.clear();
    card_ = nullptr;
    column_ = nullptr;
    emptyState_ = nullptr;
    if (items.isEmpty()) {
      emptyState_ = new ZovedEmptyState(empty_.symbol, empty_.title, empty_.message);
      emptyState_->setMinimumHeight(empty_.minimumHeight);
      body_->addWidget(emptyState_);
      return;
    }
    auto* card = new ZovedCard;
    column_ = new QVBoxLayout(card);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    card_ = card;
    body_->addWidget(card);
  }

  for (qsizetype i = rows_.size(); i < items.size(); ++i) {
    const MeetItem item = items[i];
    ZovedDivider* divider = nullptr;
    if (i > 0) {
      divider = new ZovedSettingsRowDivider;
      column_->addWidget(divider);
    }
    const Actions& actions = actions_;
    auto* row = new MeetItemRow(
        item, [this, item] { open(item); }, [remove = actions.remove, item] { remove(item); },
        [retry = actions.retry, item] { retry(item); });
    column_->addWidget(row);
    rows_.append(row);
    dividers_.append(divider);
  }
  scheduleVisibilityCheck();
}

void MeetItemRowList::open(const MeetItem& row) {
  // Fixtures list whole items and have no store behind them.
  if (!loadsMore_) {
    if (actions_.open) actions_.open(row);
    return;
  }
  openWhole(owner_, this, row, ++openAsked_);
}

QCoro::Task<> MeetItemRowList::openWhole(QPointer<QWidget> owner, MeetItemRowList* list, MeetItem row,
                                         quint64 asked) {
  const std::optional<MeetItem> whole = co_await MeetingStore::shared().wholeItem(std::move(row));
  // The list goes with its owner; a later click wins; a row deleted
  // meanwhile is leaving the list.
  if (!owner || asked != list->openAsked_ || !whole) co_return;
  if (list->actions_.open) list->actions_.open(*whole);
}

void MeetItemRowList::scrollToTop() {
  if (scroll_) scroll_->verticalScrollBar()->setValue(0);
}

ZovedDivider* MeetItemRowList::dividerAbove(qsizetype index) const {
  return index >= 0 && index < dividers_.size() ? dividers_[index] : nullptr;
}

void MeetItemRowList::scheduleVisibilityCheck() {
  if (checkQueued_ || !owner_) return;
  checkQueued_ = true;
  QMetaObject::invokeMethod(
      owner_.data(),
      [this] {
        checkQueued_ = false;
        checkVisibleRows();
      },
      Qt::QueuedConnection);
}

void MeetItemRowList::checkVisibleRows() {
  if (!scroll_ || !page_ || !page_->isVisible() || !card_) return;
  // Rows added since the last layout pass are not placed yet.
  if (card_->height() < column_->totalSizeHint().height()) return;
  QWidget* viewport = scroll_->viewport();
  const QRect area = viewport->rect();
  QSet<QUuid> nowVisible;
  QList<MeetItem> appeared;
  const auto placed = [viewport](const MeetItemRow* row) { return QRect(row->mapTo(viewport, QPoint(0, 0)), row->size()); };
  // The rows lie one under the other in list order: only those from the
  // first that reaches into view to the last that starts in it are looked at.
  const auto first = std::partition_point(rows_.cbegin(), rows_.cend(), [&](const MeetItemRow* row) {
    return placed(row).bottom() < area.top();
  });
  for (auto it = first; it != rows_.cend(); ++it) {
    const QRect where = placed(*it);
    if (where.top() > area.bottom()) break;
    if (!where.intersects(area)) continue;
    nowVisible.insert((*it)->item().id);
    if (!visible_.contains((*it)->item().id)) appeared.append((*it)->item());
  }
  visible_ = std::move(nowVisible);
  if (!loadsMore_) return;
  for (const MeetItem& item : std::as_const(appeared)) {
    // The store loads the next page for the last loaded row only.
    MeetingStore::shared().loadMoreIfNeeded(kind_, item);
  }
}

QMessageBox* openMeetDeleteConfirmation(QWidget* parent, const QString& question, const MeetItem& item,
                                        std::function<void(bool confirmed)> done) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(question);
  box->setText(question);
  box->setInformativeText(MeetingStore::deleteWarning(item));
  QPushButton* destructive = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QPushButton> chosen = destructive;
  // Every way the dialog ends comes here once: Delete, Cancel, Escape, close.
  QObject::connect(box, &QMessageBox::finished, box, [box, chosen, done = std::move(done)] {
    done(chosen && box->clickedButton() == chosen.data());
  });
  box->open();
  return box;
}
