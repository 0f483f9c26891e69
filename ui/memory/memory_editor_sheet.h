#pragma once

#include "memory/memory_entry.h"
#include "memory/memory_view_model.h"
#include "ui/kit/sheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class PasteableBoundTextField;
class PasteableMultilineTextEditor;
class TokenLabel;

// What the editor is opened for: a new memory, or changing `entry`.
struct MemoryEditorMode {
  std::optional<MemoryEntry> entry;

  static MemoryEditorMode add() { return {}; }
  static MemoryEditorMode edit(MemoryEntry entry) { return {std::move(entry)}; }

  bool isEdit() const { return entry.has_value(); }
  // "add" or "edit": the telemetry tag.
  QString tag() const;
  // "Add memory" or "Edit memory": the window's and the form's title.
  QString title() const;
  // The sheet's first content height: the edit form also shows the
  // memory's timestamp line.
  int initialHeight() const;

  bool operator==(const MemoryEditorMode&) const = default;
};

// The alert a refused save shows. Equal when the same case (and issue).
struct MemoryEditorAlert {
  enum class Kind { validation, duplicateKey, couldNotSave };
  Kind kind = Kind::couldNotSave;
  std::optional<MemoryValidationIssue> issue;  // only with validation

  static MemoryEditorAlert validation(MemoryValidationIssue issue) { return {Kind::validation, issue}; }
  static MemoryEditorAlert duplicateKey() { return {Kind::duplicateKey, std::nullopt}; }
  static MemoryEditorAlert couldNotSave() { return {Kind::couldNotSave, std::nullopt}; }
  // The alert for a save's result; none for `saved`.
  static std::optional<MemoryEditorAlert> forResult(const MemorySaveResult& result);

  QString title() const;
  QString message() const;

  bool operator==(const MemoryEditorAlert&) const = default;
};

// The form: title, the edited memory's timestamp line, the cue field and
// the expansion editor with their live counters, Cancel and Save. It stores
// nothing itself: Save hands the trimmed cue and the expansion as typed to
// `attemptSave` and shows the answer's alert, keeping the input.
class MemoryEditorContentView : public QWidget {
  Q_OBJECT

 public:
  using AttemptSave = std::function<MemorySaveResult(const QString& cue, const QString& expansion)>;

  MemoryEditorContentView(const QString& sheetTitle, const QString& initialCue, const QString& initialExpansion,
                          std::optional<MemoryEntry> referenceEntry, AttemptSave attemptSave,
                          std::function<void()> onSaveSuccess, std::function<void()> onCancel,
                          QWidget* parent = nullptr);

  static constexpr int kExpansionMinHeight = 100;
  static constexpr int kExpansionMaxHeight = 140;

  const QString& cue() const { return cue_; }
  const QString& expansion() const { return expansion_; }
  // True while the cue, trimmed, is not empty.
  bool canSave() const;
  // The Save button (and Ctrl+S): does nothing while canSave() is false.
  void save();
  void cancel();

  const std::optional<MemoryEditorAlert>& presentedAlert() const { return presentedAlert_; }
  QMessageBox* alertBox() const { return alertBox_; }

  // "n / limit", n counted as the user sees characters.
  static QString counterText(const QString& text, int limit);

  TokenLabel* titleText() const { return title_; }
  TokenLabel* timestampText() const { return timestamp_; }
  PasteableBoundTextField* cueField() const { return cueField_; }
  PasteableMultilineTextEditor* expansionEditor() const { return expansionEditor_; }
  TokenLabel* cueCounter() const { return cueCounter_; }
  TokenLabel* expansionCounter() const { return expansionCounter_; }
  QAbstractButton* saveButton() const { return saveButton_; }
  QAbstractButton* cancelButton() const { return cancelButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setCue(const QString& cue);
  void setExpansion(const QString& expansion);
  void updateCounters();
  void presentAlert(const MemoryEditorAlert& alert);

  QString cue_;
  QString expansion_;
  std::optional<MemoryEntry> referenceEntry_;
  AttemptSave attemptSave_;
  std::function<void()> onSaveSuccess_;
  std::function<void()> onCancel_;
  std::optional<MemoryEditorAlert> presentedAlert_;
  QPointer<QMessageBox> alertBox_;

  TokenLabel* title_ = nullptr;
  TokenLabel* timestamp_ = nullptr;
  PasteableBoundTextField* cueField_ = nullptr;
  PasteableMultilineTextEditor* expansionEditor_ = nullptr;
  TokenLabel* cueCounter_ = nullptr;
  TokenLabel* expansionCounter_ = nullptr;
  QAbstractButton* saveButton_ = nullptr;
  QAbstractButton* cancelButton_ = nullptr;
};

// The editor's window: a sheet over the dashboard that closes on Save (when
// stored), on Cancel and on a click elsewhere in the application (as a
// cancel). The owner keeps it alive until the completion given to
// present() has run.
class MemoryEditorSheet : public ZovedSheet {
  Q_OBJECT

 public:
  using AttemptSave = MemoryEditorContentView::AttemptSave;

  static constexpr int kWidth = 440;
  static constexpr int kAddHeight = 450;
  static constexpr int kEditHeight = 540;
  static constexpr QSize kMinimumSize{400, 380};

  MemoryEditorSheet(const MemoryEditorMode& mode, AttemptSave attemptSave, QWidget* parent = nullptr);

  const QString& editorModeTag() const { return editorModeTag_; }
  MemoryEditorContentView* content() const { return content_; }

 protected:
  void outsideClick() override;

 private:
  void sendCancelled();

  QString editorModeTag_;
  AttemptSave attemptSave_;
  MemoryEditorContentView* content_ = nullptr;
};
