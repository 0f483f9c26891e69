#pragma once

#include "meetings/store/meet_item.h"
#include "ui/kit/labels.h"

#include <QWidget>

#include <functional>

class QLineEdit;
class QHBoxLayout;
class QProgressBar;
class ZovedDivider;

// The words a list row shows for an item's status.
QString meetItemStatusWords(MeetItemStatus status);
// The row's second line: status words, creation time and, when known, the
// length ("Ready · 17 Dec 2026, 09:41 · 3:05").
QString meetItemMetaLine(const MeetItem& item, const QLocale& locale = QLocale());

// One item in a list card: its title, a line of status, time and length, a
// failure strip with Retry for a failed item that may be retried, and, while
// the pointer is over it, Rename (ready items) and Delete (all but recording
// and mixing). A click elsewhere on the row opens the item. Renaming happens
// in place through the meeting store.
class MeetItemListRow : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> onOpen;
    std::function<void()> onDelete;
    std::function<void()> onRetry;
  };

  MeetItemListRow(MeetItem item, Actions actions, bool dividerAbove, QWidget* parent = nullptr);

  const MeetItem& item() const { return item_; }
  TokenLabel* titleText() const { return title_; }
  TokenLabel* metaText() const { return meta_; }
  // Present only for a failed item that may be retried.
  QAbstractButton* retryButton() const { return retry_; }
  // Present only when the status allows them.
  QAbstractButton* renameButton() const { return rename_; }
  QAbstractButton* deleteButton() const { return delete_; }
  ZovedDivider* divider() const { return divider_; }
  QLineEdit* renameField() const { return renameField_; }

  void beginRename();
  // Sends the field's text to the store and leaves the field.
  void commitRename();
  void cancelRename();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setHoverButtonsShown(bool shown);

  MeetItem item_;
  Actions actions_;
  ZovedDivider* divider_ = nullptr;
  TokenLabel* title_ = nullptr;
  TokenLabel* meta_ = nullptr;
  QLineEdit* renameField_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QAbstractButton* rename_ = nullptr;
  QAbstractButton* delete_ = nullptr;
  bool renaming_ = false;
};

// A file being copied in for transcription, until its item exists: the file
// name, "Copying" with how far the copy is, and a bar that fills with it.
class TranscriberImportRow : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriberImportRow(const QString& fileName, QWidget* parent = nullptr);

  // `total` is the size the file had when the import began; a file that
  // grew shows full until it ends.
  void setProgress(qint64 copied, qint64 total);
  int percent() const;

  TokenLabel* titleText() const { return title_; }
  TokenLabel* metaText() const { return meta_; }
  QProgressBar* progressBar() const { return bar_; }

 private:
  TokenLabel* title_ = nullptr;
  TokenLabel* meta_ = nullptr;
  QProgressBar* bar_ = nullptr;
};
