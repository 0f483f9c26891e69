#pragma once

#include <QPointer>
#include <QWidget>

class DictationTestState;
class QPlainTextEdit;

// The practice field: a plain multi-line editor on a rounded frame. It takes
// the keyboard focus as soon as it is shown, so a dictation lands here
// through the input-method path like in any focused field of ours, and it
// hands every change of its text to the practice state. Text flows one way:
// the state never writes back.
class DictationTestField : public QWidget {
  Q_OBJECT

 public:
  DictationTestField(DictationTestState& state, int height, QWidget* parent = nullptr);

  QPlainTextEdit* editor() const { return editor_; }
  // Thin hairline while practising, the success colour once complete.
  void setComplete(bool complete);
  bool isComplete() const { return complete_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyColors();
  void textChanged();

  QPointer<DictationTestState> state_;
  QPlainTextEdit* editor_;
  bool complete_ = false;
};
