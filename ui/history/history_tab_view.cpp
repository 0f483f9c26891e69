#include "ui/history/history_tab_view.h"

#include "history/transcript_history_store.h"
#include "ui/kit/card.h"
#include "ui/kit/controls.h"
#include "ui/kit/focus_ring.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr qreal kTrashSide = 12;
constexpr int kHistoryEmptyMinHeight = 200;

// A window-modal question with a destructive button and Cancel; `onEnd`
// gets whether the destructive one was chosen, once, however it ends.
QMessageBox* askDestructive(QWidget* parent, const QString& title, const QString& message,
                            const QString& destructiveLabel, std::function<void(bool confirmed)> onEnd) {
  auto* box = new QMessageBox(parent ? parent->window() : nullptr);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(title);
  box->setText(title);
  box->setInformativeText(message);
  QPushButton* destructive = box->addButton(destructiveLabel, QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  QPointer<QPushButton> chosen = destructive;
  QObject::connect(box, &QMessageBox::finished, box, [box, chosen, onEnd = std::move(onEnd)] {
    onEnd(chosen && box->clickedButton() == chosen.data());
  });
  box->open();
  return box;
}

}  // namespace

QMessageBox* askToDeleteTranscript(QWidget* parent, std::function<void(bool confirmed)> onEnd) {
  return askDestructive(parent, QStringLiteral("Delete transcript?"),
                        QStringLiteral("This removes it from transcript history on this computer."),
                        QStringLiteral("Delete"), std::move(onEnd));
}

// --- HistoryDeleteAllButton ------------------------------------------------

HistoryDeleteAllButton::HistoryDeleteAllButton(QWidget* parent) : QAbstractButton(parent) {
  setText(QStringLiteral("Delete all"));
  setAccessibleName(text());
  setFont(Theme::shared().font(TypeToken::bodyMedium));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::TabFocus);
  makeClickable(this);
  connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize HistoryDeleteAllButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const qreal content = kTrashSide + Spacing::xxs + metrics.horizontalAdvance(text());
  return {qCeil(content + 2 * Spacing::md), qCeil(std::max<qreal>(metrics.height(), kTrashSide) + 2 * Spacing::sm)};
}

void HistoryDeleteAllButton::paintEvent(QPaintEvent*) {
  const Theme& theme = Theme::shared();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  Painting::fillSquircle(painter, rect(), Radius::md, theme.color(ColorToken::destructiveTintBackground));
  QColor color = theme.color(ColorToken::destructiveForeground);
  if (isDown()) color.setAlphaF(color.alphaF() * 0.6);
  const qreal left = Spacing::md;
  Symbols::paint(painter, QRectF(left, (height() - kTrashSide) / 2, kTrashSide, kTrashSide), SymbolName("trash"), color);
  painter.setPen(color);
  painter.setFont(font());
  const qreal textLeft = left + kTrashSide + Spacing::xxs;
  painter.drawText(QRectF(textLeft, 0, width() - textLeft, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  FocusRing::paint(painter, this, rect(), Radius::md);
}

// --- HistoryTabView --------------------------------------------------------

HistoryTabView::HistoryTabView(QWidget* parent) : QWidget(parent) {
  build();
  TranscriptHistoryStore& store = TranscriptHistoryStore::shared();
  connect(&store, &TranscriptHistoryStore::historyRowsChanged, this, &HistoryTabView::followRows);
  followRows();
}

HistoryTabView::HistoryTabView(QList<TranscriptEntry> fixedRows, QWidget* parent)
    : QWidget(parent), fixedRows_(std::move(fixedRows)) {
  build();
  followRows();
}

HistoryTabView::~HistoryTabView() {
  if (confirmation_) confirmation_->deleteLater();
}

const QList<TranscriptEntry>& HistoryTabView::currentRows() const {
  return fixedRows_ ? *fixedRows_ : TranscriptHistoryStore::shared().historyRows();
}

void HistoryTabView::build() {
  QVBoxLayout* content = makeTabScrollPage(this, Spacing::sectionGap);
  scroll_ = findChild<QScrollArea*>();

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(Spacing::xxs);
  titles->addWidget(
      new TokenLabel(QStringLiteral("Transcript history"), TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5));
  titles->addWidget(new TokenLabel(QStringLiteral("Saved transcripts stay on this computer."), TypeToken::caption,
                                   colorSpec(ColorToken::textSecondary), 0.1));
  header->addLayout(titles);
  header->addStretch();
  deleteAll_ = new HistoryDeleteAllButton;
  header->addWidget(deleteAll_, 0, Qt::AlignTop);
  content->addLayout(header);

  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  content->addLayout(body_);
  content->addStretch();

  connect(deleteAll_, &QAbstractButton::clicked, this, &HistoryTabView::confirmDeleteAll);
  if (scroll_) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &HistoryTabView::scheduleVisibilityCheck);
    connect(bar, &QScrollBar::rangeChanged, this, &HistoryTabView::scheduleVisibilityCheck);
  }
}

void HistoryTabView::followRows() {
  const QList<TranscriptEntry>& entries = currentRows();
  deleteAll_->setVisible(!entries.isEmpty());

  // A page appended after the rows on screen: add only its rows.
  bool appended = listHost_ && rows_.size() <= entries.size();
  for (qsizetype i = 0; appended && i < rows_.size(); ++i) appended = rows_[i]->entry() == entries[i];

  if (!appended) {
    clearLayoutLater(body_);
    rows_.clear();
    visible_.clear();
    listHost_ = nullptr;
    list_ = nullptr;
    emptyState_ = nullptr;
    if (entries.isEmpty()) {
      emptyState_ = new ZovedEmptyState(SymbolName("doc.text"), QStringLiteral("No transcripts yet"),
                                        QStringLiteral("Dictate from any app \u2014 entries appear here automatically"));
      emptyState_->setMinimumHeight(kHistoryEmptyMinHeight);
      body_->addWidget(emptyState_);
      return;
    }
    listHost_ = new QWidget;
    list_ = new QVBoxLayout(listHost_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(Spacing::sm);
    body_->addWidget(listHost_);
  }

  QPointer<HistoryTabView> self(this);
  for (qsizetype i = rows_.size(); i < entries.size(); ++i) {
    const TranscriptEntry& entry = entries[i];
    auto* row = new ZovedTranscriptHistoryRow(entry, lineLimit, [self, entry] {
      if (self) self->confirmDelete(entry);
    });
    list_->addWidget(row);
    rows_.append(row);
  }
  scheduleVisibilityCheck();
}

void HistoryTabView::scheduleVisibilityCheck() {
  if (visibilityCheckQueued_) return;
  visibilityCheckQueued_ = true;
  // After the layouts have placed the rows.
  QMetaObject::invokeMethod(this, [this] {
    visibilityCheckQueued_ = false;
    checkVisibleRows();
  }, Qt::QueuedConnection);
}

void HistoryTabView::checkVisibleRows() {
  if (!scroll_ || !isVisible()) return;
  // Rows added since the last layout pass are not placed yet: wait for the
  // list to get its full height (the scroll range changes then).
  if (listHost_) {
    const int needed = list_->hasHeightForWidth() ? list_->totalHeightForWidth(listHost_->width())
                                                  : list_->totalSizeHint().height();
    if (listHost_->height() < needed) return;
  }
  QWidget* viewport = scroll_->viewport();
  const QRect area = viewport->rect();
  QSet<QUuid> nowVisible;
  QList<TranscriptEntry> appeared;
  for (ZovedTranscriptHistoryRow* row : std::as_const(rows_)) {
    const QRect placed(row->mapTo(viewport, QPoint(0, 0)), row->size());
    if (!placed.intersects(area)) continue;
    nowVisible.insert(row->entry().id);
    if (!visible_.contains(row->entry().id)) appeared.append(row->entry());
  }
  visible_ = std::move(nowVisible);
  if (fixedRows_) return;
  for (const TranscriptEntry& entry : std::as_const(appeared)) {
    // Fire and forget: the store loads the next page for the last row only.
    TranscriptHistoryStore::shared().loadMoreHistoryIfNeeded(entry);
  }
}

void HistoryTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // Back to the newest page each time the tab is shown.
  if (!fixedRows_) TranscriptHistoryStore::shared().loadHistoryPage(true);
  scheduleVisibilityCheck();
}

void HistoryTabView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scheduleVisibilityCheck();
}

void HistoryTabView::confirmDelete(const TranscriptEntry& entry) {
  if (confirmation_) return;
  entryPendingDelete_ = entry;
  QPointer<HistoryTabView> self(this);
  const bool fixed = fixedRows_.has_value();
  confirmation_ = askToDeleteTranscript(this, [self, fixed](bool confirmed) {
    if (!self) return;
    const std::optional<TranscriptEntry> pending = std::exchange(self->entryPendingDelete_, std::nullopt);
    if (confirmed && pending && !fixed) TranscriptHistoryStore::shared().deleteEntry(pending->id);
  });
}

void HistoryTabView::confirmDeleteAll() {
  if (confirmation_) return;
  showDeleteConfirm_ = true;
  QPointer<HistoryTabView> self(this);
  const bool fixed = fixedRows_.has_value();
  confirmation_ = askDestructive(
      this, QStringLiteral("Delete all transcripts?"),
      QStringLiteral("This permanently removes every transcript stored on this computer. This cannot be undone."),
      QStringLiteral("Delete All"), [self, fixed](bool confirmed) {
        if (self) self->showDeleteConfirm_ = false;
        if (confirmed && !fixed) TranscriptHistoryStore::shared().clearAll();
      });
}
