#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class OutlinedTextButton;
class PasteableMultilineTextEditor;
class PasteableTextFieldWrapper;
class TokenLabel;

// The plain rules of the summary-style editor, apart from its widgets.
namespace MeetStyleEditorRules {

// A style with a non-empty id is saved over itself; no style, or a copy
// with an empty id, is saved as a new one.
bool isExisting(const std::optional<MeetPromptTemplate>& style);
QString title(const std::optional<MeetPromptTemplate>& style);
// The line shown under the prompt for a refused input; none for a valid one.
std::optional<QString> problem(const MeetTemplateValidation& validation);
// The prompt as typed (untrimmed), counted in user-perceived characters,
// against the limit: "12 / 4000".
QString counterText(const QString& prompt, qint64 limit);
bool isOverLimit(const QString& prompt, qint64 limit);

}  // namespace MeetStyleEditorRules

// The counter under the prompt: its digits each take the width of the
// widest digit, so the text does not shift while the user types.
class MeetStyleCounter : public QWidget {
  Q_OBJECT

 public:
  explicit MeetStyleCounter(QWidget* parent = nullptr);
  void setCount(const QString& text, bool overLimit);
  const QString& text() const { return text_; }
  bool isOverLimit() const { return overLimit_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  bool overLimit_ = false;
};

// The nested sheet in which the user names a summary style and writes its
// prompt. A valid Save writes through the template store (an update for an
// existing style, else a new style) and then finishes; Cancel, Escape and
// closing the window finish at once. `onFinish` runs at most once; the
// presenter closes the sheet from it.
class MeetTemplateEditor : public QDialog {
  Q_OBJECT

 public:
  // Fixed contents for pictures of the sheet: nothing is read or written.
  struct Fixture {
    std::optional<MeetPromptTemplate> style;
    QString name;
    QString prompt;
    std::optional<QString> problem;
    qint64 maxPromptChars = 0;
  };

  MeetTemplateEditor(std::optional<MeetPromptTemplate> style, std::function<void()> onFinish,
                     QWidget* parent = nullptr);
  explicit MeetTemplateEditor(Fixture fixture, QWidget* parent = nullptr);
  ~MeetTemplateEditor() override;

  static constexpr int kWidth = 460;

  const std::optional<MeetPromptTemplate>& style() const { return style_; }
  const QString& name() const { return name_; }
  const QString& prompt() const { return prompt_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool isSaving() const { return saving_; }

  // The Save action: validates, then writes and finishes, or shows why not.
  void save();
  // The Cancel action.
  void cancel();
  // Closes the sheet without finishing again (the presenter's side).
  void dismiss();
  // Escape and the window's close button cancel.
  void reject() override;

  TokenLabel* titleText() const { return title_; }
  PasteableTextFieldWrapper* nameField() const { return nameField_; }
  PasteableMultilineTextEditor* promptEditor() const { return promptEditor_; }
  MeetStyleCounter* counter() const { return counter_; }
  TokenLabel* problemText() const { return problemText_; }
  OutlinedTextButton* cancelButton() const { return cancelButton_; }
  OutlinedTextButton* saveButton() const { return saveButton_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void fillFromStyle();
  void setName(const QString& name);
  void setPrompt(const QString& prompt);
  void setProblem(std::optional<QString> problem);
  void updateCounter();
  void finish();
  qint64 maxPromptChars() const;
  static QCoro::Task<> runSave(QPointer<MeetTemplateEditor> self, std::function<void()> finishLater,
                               std::optional<QString> id, QString name, QString prompt);

  std::optional<MeetPromptTemplate> style_;
  std::function<void()> onFinish_;
  // Only a fixture has one: then nothing is read or written.
  std::optional<qint64> fixedLimit_;
  QString name_;
  QString prompt_;
  std::optional<QString> problem_;
  bool saving_ = false;
  bool finished_ = false;

  TokenLabel* title_ = nullptr;
  PasteableTextFieldWrapper* nameField_ = nullptr;
  PasteableMultilineTextEditor* promptEditor_ = nullptr;
  MeetStyleCounter* counter_ = nullptr;
  TokenLabel* problemText_ = nullptr;
  OutlinedTextButton* cancelButton_ = nullptr;
  OutlinedTextButton* saveButton_ = nullptr;
};
