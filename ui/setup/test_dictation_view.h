#pragma once

#include "ui/kit/tokens.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class SetupSymbol;

// A box in which the user tries a dictation: the text that lands in it
// decides whether the test succeeded. Its owner switches it between the
// loading, error and ready looks as the engine's state changes.
class TestDictationView : public QWidget {
  Q_OBJECT

 public:
  explicit TestDictationView(QWidget* parent = nullptr);

  // True once the test has succeeded; it stays true.
  bool isComplete() const { return isComplete_; }

  void showLoadingState(const QString& message);
  void showErrorState(const QString& message);
  void showReadyState();

  // Whether a text passes the test.
  static bool isSuccessText(const QString& text);

  QPlainTextEdit* outputTextView() const { return outputTextView_; }
  QLabel* instructionLabel() const { return instructionLabel_; }
  SetupSymbol* iconView() const { return iconView_; }
  SetupSymbol* statusIcon() const { return statusIcon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Look { ready, loading, error };
  void textDidChange();
  void showSuccess();
  void showInstruction();

  SetupSymbol* iconView_;
  QLabel* titleLabel_;
  QLabel* instructionLabel_;
  QPlainTextEdit* outputTextView_;
  SetupSymbol* statusIcon_;
  bool isComplete_ = false;
  // Whether the text met the test at the last change: an event goes out
  // only when it starts to.
  bool textPasses_ = false;
  Look look_ = Look::ready;
  ColorSpec border_;
  std::optional<ColorSpec> background_;  // none: clear
};
