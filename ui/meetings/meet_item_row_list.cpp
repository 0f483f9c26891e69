/*
 * Fills the owner's layout with either one card of rows or an empty state, and notices which rows
 * newly come into view. show() hands the items to the column; both it and the column's viewChanged
 * callback queue a check, which compares the ids in view with those of the last check and asks the
 * store for more on behalf of the new ones. Opening a row first reads the whole item in a
 * coroutine, where a counter lets the latest click win.
 */
#include "ui/meetings/meet_item_row_list.h"

#include "meetings/store/meeting_store.h"
#include "ui/kit/card.h"
#include "ui/kit/rows.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tab_page.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <utility>

MeetItemRowList::MeetItemRowList(QWidget* owner, QVBoxLayout* body, QWidget* page, QScrollArea* scroll,
                                 MeetJobKind kind, Empty empty, Actions actions)
    : owner_(owner),
      body_(body),
      page_(page),
      scroll_(scroll),
      kind_(kind),
      empty_(std::move(empty)),
      actions_(std::move(actions)) {}

// The owner's widgets, the column among them, outlive the list by a moment.
MeetItemRowList::~MeetItemRowList() {
  // The callback captures `this`, so a view change reported in that moment would call into a
  // destroyed list.
  if (column_) column_->viewChanged = nullptr;
}

void MeetItemRowList::show(const QList<MeetItem>& items) {
  if (items.isEmpty()) {
    if (emptyState_) return;
    if (column_) column_->viewChanged = nullptr;
    clearLayoutLater(body_);
    // With the ids forgotten, rows shown after the list refills count as newly appeared.
    visible_.clear();
    card_ = nullptr;
    column_ = nullptr;
    emptyState_ = new ZovedEmptyState(empty_.symbol, empty_.title, empty_.message);
    emptyState_->setMinimumHeight(empty_.minimumHeight);
    body_->addWidget(emptyState_);
    return;
  }
  if (!column_) {
    clearLayoutLater(body_);
    emptyState_ = nullptr;
    auto* card = new ZovedCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Actions actions = actions_;
    // Only the copy's open is replaced, so a click goes through the whole-item read; actions_
    // keeps the caller's open for the end of it.
    actions.open = [this](const MeetItem& item) { open(item); };
    column_ = new MeetItemRowColumn(std::move(actions), scroll_, card);
    column_->viewChanged = [this] { scheduleVisibilityCheck(); };
    layout->addWidget(column_);
    card_ = card;
    body_->addWidget(card);
  }
  // Rows in view ask for the next page again unless a page was only
  // appended: the last row may be another now.
  const QList<MeetItem>& before = column_->items();
  // From [A, B] to [A, B, C] the ids in view are kept and only C can appear; from [A, B] to [B, C]
  // the first comparison fails and they are cleared. An unchanged list counts as appended too.
  bool appended = before.size() <= items.size();
  for (qsizetype i = 0; appended && i < before.size(); ++i) appended = before[i] == items[i];
  if (!appended) visible_.clear();
  // Comes after the comparison, since `before` refers to the column's own list.
  column_->setItems(items);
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

// `row` is taken by value to outlive the wait. After it `owner` is tested first, because `list` is
// a raw pointer that may be read only while the owner lives.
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

void MeetItemRowList::scheduleVisibilityCheck() {
  // Several requests before the queued call runs end in one check.
  if (checkQueued_ || !owner_) return;
  checkQueued_ = true;
  // With the owner as context, Qt drops the call if the owner is destroyed first.
  QMetaObject::invokeMethod(
      owner_.data(),
      [this] {
        // Cleared before the check, so a view change reported during it can queue another.
        checkQueued_ = false;
        checkVisibleRows();
      },
      Qt::QueuedConnection);
}

void MeetItemRowList::checkVisibleRows() {
  if (!page_ || !page_->isVisible() || !column_) return;
  column_->updateRows();
  const auto [first, last] = column_->itemsInView();
  const QList<MeetItem>& items = column_->items();
  QSet<QUuid> nowVisible;
  // Copies, so the requests below don't depend on the column's list staying as it is.
  QList<MeetItem> appeared;
  // `last` is included; a pair whose last lies below its first leaves nothing in view.
  for (qsizetype i = first; i <= last; ++i) {
    nowVisible.insert(items[i].id);
    if (!visible_.contains(items[i].id)) appeared.append(items[i]);
  }
  visible_ = std::move(nowVisible);
  if (!loadsMore_) return;
  for (const MeetItem& item : std::as_const(appeared)) {
    // The store loads the next page for the last loaded row only.
    MeetingStore::shared().loadMoreIfNeeded(kind_, item);
  }
}

// `done` must hold a function, as it is called untested. The box deletes itself on closing, so the
// returned pointer serves only while it is open.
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
  // Enter pressed right away cancels instead of deleting.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QPushButton> chosen = destructive;
  // Every way the dialog ends comes here once: Delete, Cancel, Escape, close.
  QObject::connect(box, &QMessageBox::finished, box, [box, chosen, done = std::move(done)] {
    done(chosen && box->clickedButton() == chosen.data());
  });
  // Returns at once; the answer arrives through `done`.
  box->open();
  return box;
}
