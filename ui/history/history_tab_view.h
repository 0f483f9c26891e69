#pragma once

#include "core/transcript_entry.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class ZovedEmptyState;
class ZovedTranscriptHistoryRow;

// Asks, window-modal over `parent`'s window, whether to delete one
// transcript; `onEnd` gets whether "Delete" was chosen, once, however the
// question ends. Returns the open box.
QMessageBox* askToDeleteTranscript(QWidget* parent, std::function<void(bool confirmed)> onEnd);

// The header's "Delete all": a trash symbol and the words on a red tint.
class HistoryDeleteAllButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HistoryDeleteAllButton(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The History tab: every stored transcript, newest first, one page after
// another as the last row comes into view; copy by a click on a row, delete
// one after a question, delete all after a stronger one. It shows what the
// history store holds when it opens and asks it for the first page, so it
// never waits on the database; it follows the store's changes after that.
class HistoryTabView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int lineLimit = 12;

  // Over the shared history store.
  explicit HistoryTabView(QWidget* parent = nullptr);
  // Fixed rows and no store (the snapshot scenes' fixtures).
  explicit HistoryTabView(QList<TranscriptEntry> fixedRows, QWidget* parent = nullptr);
  ~HistoryTabView() override;

  // Present only while there are rows.
  QAbstractButton* deleteAllButton() const { return deleteAll_; }
  // Present only while there are none.
  ZovedEmptyState* emptyState() const { return emptyState_; }
  QList<ZovedTranscriptHistoryRow*> rows() const { return rows_; }
  // The question on screen, if any.
  QMessageBox* confirmation() const { return confirmation_; }
  const std::optional<TranscriptEntry>& entryPendingDelete() const { return entryPendingDelete_; }
  bool showDeleteConfirm() const { return showDeleteConfirm_; }

  // What a row's trash button and the header button do.
  void confirmDelete(const TranscriptEntry& entry);
  void confirmDeleteAll();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  const QList<TranscriptEntry>& currentRows() const;
  // Rebuilds the body; a store that only appended a page adds its rows.
  void followRows();
  // Asks the store for more for each row that has come into view.
  void checkVisibleRows();
  void scheduleVisibilityCheck();

  std::optional<QList<TranscriptEntry>> fixedRows_;
  QScrollArea* scroll_ = nullptr;
  QWidget* headerSlot_ = nullptr;
  HistoryDeleteAllButton* deleteAll_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QWidget* listHost_ = nullptr;
  ZovedEmptyState* emptyState_ = nullptr;
  QList<ZovedTranscriptHistoryRow*> rows_;
  QSet<QUuid> visible_;
  bool visibilityCheckQueued_ = false;
  std::optional<TranscriptEntry> entryPendingDelete_;
  bool showDeleteConfirm_ = false;
  QPointer<QMessageBox> confirmation_;
};
