#pragma once

#include "memory/memory_entry.h"
#include "memory/memory_view_model.h"
#include "ui/kit/symbols.h"
#include "ui/kit/tokens.h"
#include "ui/memory/memory_editor_sheet.h"

#include <QAbstractButton>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QTextLayout;
class QVBoxLayout;
class TokenLabel;
class ZovedEmptyState;

namespace MemorySearchHighlight {

// A stretch of the shown text, marked when it matched the search.
struct Run {
  QString text;
  bool marked = false;
  bool operator==(const Run&) const = default;
};

// `full` cut into runs: every occurrence of the trimmed `query`, left to
// right without overlap, ignoring case (no locale), is a marked run. A blank
// query marks nothing; an empty text gives no runs.
QList<Run> runs(const QString& full, const QString& query);

}  // namespace MemorySearchHighlight

// A text with the search matches drawn semibold, in the highlight colour and
// underlined; at most `lineLimit` wrapped lines, the last one ending in an
// ellipsis when text is left over. Its height follows its width.
class MemorySearchHighlightText : public QWidget {
  Q_OBJECT

 public:
  MemorySearchHighlightText(const QString& full, const QString& query, const QFont& font, ColorToken baseColor,
                            int lineLimit, QWidget* parent = nullptr);

  const QString& full() const { return full_; }
  const QList<MemorySearchHighlight::Run>& runs() const { return runs_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out at `width`: as a whole when it fits in the line
  // limit, else the longest prefix that fits with an ellipsis after it.
  std::unique_ptr<QTextLayout> layoutAt(qreal width) const;

  QString full_;
  QList<MemorySearchHighlight::Run> runs_;
  QFont font_;
  ColorToken baseColor_;
  int lineLimit_;
};

// One of a row's two actions: a symbol in a 26 × 26 frame, drawn only
// while the row is hovered.
class MemoryRowActionButton : public QAbstractButton {
  Q_OBJECT

 public:
  MemoryRowActionButton(SymbolName symbol, QWidget* parent = nullptr);

  bool isRevealed() const { return revealed_; }
  void setRevealed(bool revealed);
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  bool revealed_ = false;
};

// One memory in the list: the cue over its timestamp line, the arrow, the
// expansion, and the edit and delete buttons that show while the pointer
// is over the row (which then takes the raised surface colour).
class MemoryListRow : public QWidget {
  Q_OBJECT

 public:
  MemoryListRow(MemoryEntry entry, const QString& searchQuery, std::function<void()> onEdit,
                std::function<void()> onDelete, QWidget* parent = nullptr);

  const MemoryEntry& entry() const { return entry_; }
  bool isHovered() const { return hovered_; }

  MemorySearchHighlightText* cueText() const { return cue_; }
  MemorySearchHighlightText* expansionText() const { return expansion_; }
  TokenLabel* timestampText() const { return timestamp_; }
  MemoryRowActionButton* editButton() const { return edit_; }
  MemoryRowActionButton* deleteButton() const { return delete_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void setHovered(bool hovered);

  MemoryEntry entry_;
  std::function<void()> onEdit_;
  std::function<void()> onDelete_;
  bool hovered_ = false;
  MemorySearchHighlightText* cue_;
  MemorySearchHighlightText* expansion_;
  TokenLabel* timestamp_;
  MemoryRowActionButton* edit_;
  MemoryRowActionButton* delete_;
};

// The dashboard's Memory page: the title with "Add new", the search toggle
// and sort menu, the search field, and the list of memories or an empty
// state (with three examples while there are none). Everything it shows
// comes from its own view model; it reloads the stored memories each time
// it comes on screen.
class MemoryTabView : public QWidget {
  Q_OBJECT

 public:
  explicit MemoryTabView(QWidget* parent = nullptr);
  ~MemoryTabView() override;

  MemoryViewModel& viewModel() { return *vm_; }

  // Opens the editor over the dashboard window (when shown) or the active
  // window; with neither nothing shows.
  void presentEditor(const MemoryEditorMode& mode);
  MemoryEditorSheet* memorySheet() const { return memorySheetRef_; }

  bool searchExpanded() const { return searchExpanded_; }
  void toggleSearch();
  void chooseSort(MemorySortOption option);

  QAbstractButton* addButton() const { return addButton_; }
  QAbstractButton* searchToggle() const { return searchToggle_; }
  QAbstractButton* sortButton() const { return sortButton_; }
  QMenu* sortMenu() const { return sortMenu_; }
  QLineEdit* searchField() const { return searchField_; }
  QWidget* searchFieldRow() const { return searchRow_; }
  QList<MemoryListRow*> rows() const;
  // The empty state now shown, or null while the list shows.
  ZovedEmptyState* emptyState() const { return emptyState_; }
  // The examples card now shown, or null.
  QWidget* examplesCard() const { return examples_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildList();
  void updateSearchToggle();

  std::unique_ptr<MemoryViewModel> vm_;
  // Owned: kept alive while shown, dropped (later) by its completion.
  QPointer<MemoryEditorSheet> memorySheetRef_;
  bool searchExpanded_ = false;

  QAbstractButton* addButton_ = nullptr;
  QAbstractButton* searchToggle_ = nullptr;
  QAbstractButton* sortButton_ = nullptr;
  QMenu* sortMenu_ = nullptr;
  QWidget* searchRow_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QVBoxLayout* listSection_ = nullptr;
  QWidget* listCard_ = nullptr;
  ZovedEmptyState* emptyState_ = nullptr;
  QWidget* examples_ = nullptr;
};
