#pragma once

#include "meetings/store/meet_item.h"
#include "ui/kit/anchored_popover.h"
#include "ui/kit/labels.h"
#include "ui/kit/tokens.h"

#include <QAbstractButton>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MeetRenameForm;
class QHBoxLayout;
class QVBoxLayout;

// The words and colour of an item's status badge.
QString meetItemStatusWords(MeetItemStatus status);
ColorToken meetItemStatusColor(MeetItemStatus status);
// "Mar 9, 2026, 11:05 AM · 31m 5s · Meeting notes": the creation time, the
// length when known and, for a ready item only, its summary style.
QString meetItemMetaLine(const MeetItem& item, const QLocale& locale = QLocale());

// What a list row shows and offers for one item, from the item alone. Built
// once per row: it asks the disk whether a failed item can be retried here,
// never while painting.
class MeetItemRowPresenter {
 public:
  // What the row does with a text from the rename form.
  enum class TitleEdit {
    drop,    // empty or unchanged: nothing happens
    refuse,  // a line break or other control character: the error sound
    store,   // handed to the meeting store
  };

  explicit MeetItemRowPresenter(MeetItem item);

  const MeetItem& item() const { return item_; }
  // Ready items, and processing ones whose summary the live road writes.
  bool canOpen() const;
  bool showsRename() const;
  bool showsDelete() const;
  // A recording whose mix waits for free space says so instead of "Finishing".
  QString statusWord() const;
  ColorToken statusColor() const;
  QString metaLine(const QLocale& locale = QLocale()) const { return meetItemMetaLine(item_, locale); }
  QString accessibilityDescription(const QLocale& locale = QLocale()) const;
  // The catalogue's text for why the recording stopped, when it did by
  // itself; while the mix waits for free space, the text that says so.
  std::optional<QString> stopReasonText() const;
  // The failure strip's text: a failed item with a reason.
  std::optional<QString> failureText() const;
  // Retry inside the failure strip.
  bool showsRetry() const { return failureText().has_value() && canRetry_; }
  QString openHint() const;
  QString openToolTip() const;
  TitleEdit titleEdit(const QString& text) const;

  // The hover controls keep their place and are drawn only when these hold.
  static bool renameDrawn(bool hovered, bool renaming) { return hovered || renaming; }
  static bool deleteDrawn(bool hovered) { return hovered; }

 private:
  QString kindWord() const;

  MeetItem item_;
  bool canRetry_ = false;
};

// The small square button of a row's hover controls: a symbol on the card
// colour with a hairline. Hidden it keeps its place, its name and its
// keyboard reach (Tab); it is drawn while it has the focus.
class MeetRowIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  MeetRowIconButton(SymbolName symbol, const QString& help, const QString& accessibleName, QWidget* parent = nullptr);

  void setDrawn(bool drawn);
  bool isDrawn() const { return drawn_ || hasFocus(); }
  SymbolName symbol() const { return symbol_; }
  QSize sizeHint() const override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  bool drawn_ = false;
};

// One meeting or transcriber item in a list: its title and meta line (the
// open button), a status badge, Rename and Delete under the pointer, the
// reason a recording stopped, and for a failed item a strip with the reason
// and Retry when the audio is still there. Rename opens the title form in a
// popup under the pencil and stores through the meeting store; the other
// actions go to the owner with the item shown. A list shows item after item
// in one row as it scrolls (bind).
class MeetItemRow : public QWidget {
  Q_OBJECT

 public:
  using Action = std::function<void(const MeetItem&)>;

  MeetItemRow(MeetItem item, Action onOpen, Action onDelete, Action onRetry, QWidget* parent = nullptr);
  ~MeetItemRow() override;

  // Shows `item` in place of the one shown; an open title form closes.
  void bind(MeetItem item);

  const MeetItem& item() const { return presenter_.item(); }
  const MeetItemRowPresenter& presenter() const { return presenter_; }
  bool isHovered() const { return hovered_; }
  bool isRenaming() const { return renaming_; }

  QAbstractButton* openButton() const { return open_; }
  TokenLabel* titleText() const { return title_; }
  TokenLabel* metaText() const { return meta_; }
  TokenLabel* statusBadge() const { return badge_; }
  // Present only when the item has a stop reason.
  TokenLabel* stopReasonText() const { return presenter_.stopReasonText() ? stopReason_ : nullptr; }
  // Present only for a failed item with a reason.
  QWidget* failureStrip() const { return presenter_.failureText() ? strip_ : nullptr; }
  TokenLabel* failureText() const { return presenter_.failureText() ? failureText_ : nullptr; }
  // Present only when the status allows them.
  MeetRowIconButton* renameButton() const { return presenter_.showsRename() ? rename_ : nullptr; }
  MeetRowIconButton* deleteButton() const { return presenter_.showsDelete() ? delete_ : nullptr; }
  QAbstractButton* retryButton() const { return presenter_.showsRetry() ? retry_ : nullptr; }
  // Every control the row has made, shown or not, in the order Tab visits them.
  QList<QWidget*> tabControls() const;
  // The height the row takes at `width` in a column of rows.
  int heightAt(int width) const;
  // The rename popup while it is open.
  AnchoredPopover* renamePopover() const { return popover_; }
  MeetRenameForm* renameForm() const;

  // What the pencil does: opens the title form under it.
  void beginRename();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setHovered(bool hovered);
  void applyHoverControls();
  void commitTitle(const QString& text);
  void buildFailureStrip();
  void buildRetry();

  MeetItemRowPresenter presenter_;
  Action onOpen_;
  Action onDelete_;
  Action onRetry_;
  bool hovered_ = false;
  bool renaming_ = false;
  QWidget* block_ = nullptr;
  QVBoxLayout* inner_ = nullptr;
  QHBoxLayout* header_ = nullptr;
  QAbstractButton* open_ = nullptr;
  TokenLabel* title_ = nullptr;
  TokenLabel* meta_ = nullptr;
  TokenLabel* badge_ = nullptr;
  TokenLabel* stopReason_ = nullptr;
  QWidget* strip_ = nullptr;
  QHBoxLayout* stripRow_ = nullptr;
  TokenLabel* failureText_ = nullptr;
  MeetRowIconButton* rename_ = nullptr;
  MeetRowIconButton* delete_ = nullptr;
  QAbstractButton* retry_ = nullptr;
  QPointer<AnchoredPopover> popover_;
  // Gone before the widget's children: a popup closing while the row is
  // destroyed finds it expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
