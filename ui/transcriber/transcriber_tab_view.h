#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_template_store.h"
#include "meetings/store/transcriber_controller.h"
#include "platform/base/notification_center.h"
#include "ui/kit/card.h"
#include "ui/meetings/meet_item_page.h"
#include "ui/meetings/meet_item_row_list.h"
#include "ui/meetings/summary_style_picker.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class QMenu;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class MeetItemRow;
class ZovedDivider;
class TranscriberImportRow;
class ZovedSwitch;

// The message the tab shows for a refused import; none for an accepted one.
std::optional<QString> transcriberImportMessage(const TranscriberController::ImportOutcome& outcome);

// The file patterns the open panel offers: every audio type the desktop's
// MIME database knows, and MPEG-4 video.
QStringList transcriberOpenPanelPatterns();

// The drop card's upper part: the icon tile, the title (which changes
// while a file hovers), the format hint and "Choose File". Its rounded
// background is clear, or tinted with a dashed outline while a file hovers.
class TranscriberDropZone : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriberDropZone(QWidget* parent = nullptr);

  void setTargeted(bool targeted);
  bool isTargeted() const { return targeted_; }
  TokenLabel* titleText() const { return title_; }
  QAbstractButton* chooseFileButton() const { return choose_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool targeted_ = false;
  TokenLabel* title_;
  QAbstractButton* choose_;
};

// The card that takes dropped files; only the first file of a drop counts.
class TranscriberDropCard : public ZovedCard {
  Q_OBJECT

 public:
  explicit TranscriberDropCard(QWidget* parent = nullptr);

  TranscriberDropZone* zone() const { return zone_; }
  QVBoxLayout* column() const { return column_; }
  // Called with the local path of the first file of each accepted drop.
  std::function<void(QString)> onDrop;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TranscriberDropZone* zone_;
  QVBoxLayout* column_;
};

// The Transcriber tab: drop or choose an audio file to import it, the
// summary style and speaker identification that new imports get, and the
// transcriber items newest first, with paging, retry and delete. A row's
// click shows the item's page in place of the list.
class TranscriberTabView : public QWidget {
  Q_OBJECT

 public:
  // What the snapshot scenes show without stores.
  struct Fixture {
    QList<MeetItem> rows;
    QList<MeetPromptTemplate> templates;
    std::optional<QString> defaultTemplateName;
    bool identifySpeakers = false;
    std::optional<QString> importMessage;
    bool dropTargeted = false;
    // A file being copied in: its name and how many of its bytes of how many.
    std::optional<std::tuple<QString, qint64, qint64>> importing;
  };

  // Over the shared stores and importer.
  explicit TranscriberTabView(QWidget* parent = nullptr);
  explicit TranscriberTabView(Fixture fixture, QWidget* parent = nullptr);
  ~TranscriberTabView() override;

  // The item page that replaces the list, shared with the Meetings tab.
  static MeetItemPageFactory& detailPageFactory() { return meetItemPageFactory(); }

  // Imports one file and sets (or clears) the message under the card.
  QCoro::Task<> handleImport(QString path);
  // Opens the item of a pending dashboard request for this tab.
  QCoro::Task<> openDeepLinkedItem();

  void confirmDelete(const MeetItem& item);
  void openItem(const MeetItem& item);
  void closeItem();
  // What "Choose File" does: the open panel, one audio or MPEG-4 file.
  void showFilePicker();

  TranscriberDropCard* dropCard() const { return dropCard_; }
  TokenLabel* importMessageText() const { return importMessage_; }
  std::optional<QString> importMessage() const;
  SummaryStylePicker* templatePicker() const { return picker_; }
  ZovedSwitch* identifySpeakersSwitch() const { return identify_; }
  ZovedEmptyState* emptyState() const { return list_->emptyState(); }
  // The past items' list: what it holds and the rows in or near the view.
  const MeetItemRowList& rowList() const { return *list_; }
  // The rows that exist now, in list order.
  QList<MeetItemRow*> rows() const { return list_->rows(); }
  // The line above built row `index`; none above the first.
  ZovedDivider* dividerAbove(qsizetype index) const;
  // The files being copied in, oldest first.
  QList<TranscriberImportRow*> importRows() const { return importRows_; }
  QMessageBox* confirmation() const { return confirmation_; }
  const std::optional<MeetItem>& itemPendingDelete() const { return itemPendingDelete_; }
  const std::optional<MeetItem>& openedItem() const { return openItem_; }
  QWidget* detailPage() const { return detailPage_; }
  QFileDialog* openPanel() const { return openPanel_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* buildDropCard();
  void followRows();
  void followTemplates();
  void setImportMessage(std::optional<QString> message);
  // The list page came on screen: its first page, then a pending deep link.
  static QCoro::Task<> listPageAppeared(QPointer<TranscriberTabView> self);
  static QCoro::Task<> runImport(QPointer<TranscriberTabView> self, QString path, bool identifySpeakers);
  TranscriberImportRow* addImportRow(const QString& fileName);
  void removeImportRow(TranscriberImportRow* row);
  static QCoro::Task<> runOpenDeepLinkedItem(QPointer<TranscriberTabView> self);
  const QList<MeetItem>& currentRows() const;

  std::optional<Fixture> fixture_;
  QStackedLayout* pages_ = nullptr;
  QWidget* listPage_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TranscriberDropCard* dropCard_ = nullptr;
  TokenLabel* importMessage_ = nullptr;
  SummaryStylePicker* picker_ = nullptr;
  ZovedSwitch* identify_ = nullptr;
  QVBoxLayout* importsColumn_ = nullptr;
  QList<TranscriberImportRow*> importRows_;
  QVBoxLayout* jobsBody_ = nullptr;
  std::unique_ptr<MeetItemRowList> list_;
  std::optional<MeetItem> itemPendingDelete_;
  QPointer<QMessageBox> confirmation_;
  QPointer<QFileDialog> openPanel_;
  std::optional<MeetItem> openItem_;
  QPointer<QWidget> detailPage_;
  ObserverToken deepLinkObserver_;
};
