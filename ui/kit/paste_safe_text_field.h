#pragma once

#include "ui/kit/paste_safe_rules.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

// Text inputs that answer the editing chords themselves (Control with V, C,
// X, A, and Z / Shift+Z where undo applies), so they work the same in every
// window whatever shortcuts the window or the application define. Other
// chords, Control+Shift+V among them, get the base widget's handling.

// A single-line field.
class PasteableTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit PasteableTextField(QWidget* parent = nullptr);

  // Asked first about Return and Shift+Return; true swallows the key (no
  // returnPressed, nothing for a default button).
  std::function<bool(PasteSafeRules::TextCommand)> commandHandler;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

  virtual PasteSafeRules::EditCommands editCommands() const {
    return PasteSafeRules::EditCommands::clipboardAndUndo;
  }
  virtual void didRunEditCommand(PasteSafeRules::EditCommand) {}
};

// A password field: clipboard chords only (Control+Z gets the base
// handling). Like any password field it never puts its text on the
// clipboard: copy does nothing and cut only deletes.
class PasteableSecureTextField : public PasteableTextField {
  Q_OBJECT

 public:
  explicit PasteableSecureTextField(QWidget* parent = nullptr);

  // Runs once after each paste or cut the field handled, e.g. to check a
  // pasted key at once.
  std::function<void()> onAction;

 protected:
  PasteSafeRules::EditCommands editCommands() const override { return PasteSafeRules::EditCommands::clipboard; }
  void didRunEditCommand(PasteSafeRules::EditCommand command) override;
};

// A multi-line plain-text view.
class PasteableTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit PasteableTextView(QWidget* parent = nullptr);

  // True while an input method is composing text in it.
  bool hasMarkedText() const;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A rounded single-line box bound to a text owned elsewhere: typing writes
// the owner's text at once (`onTextChanged`); the owner's text reaches the
// field (`setBoundText`) only while the user is not editing it.
class PasteableBoundTextField : public QWidget {
  Q_OBJECT

 public:
  explicit PasteableBoundTextField(const QString& placeholder, QWidget* parent = nullptr);

  // Return and Shift+Return do nothing in the field (focus stays, no
  // default button).
  bool suppressReturnKeyDefaultAction = false;
  std::function<void(const QString&)> onTextChanged;

  void setBoundText(const QString& text);
  PasteableTextField* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PasteableTextField* field_;
};

// A rounded multi-line editor bound like `PasteableBoundTextField`: the owner's
// text reaches it only while it neither has its window's focus nor an input
// method composition under way.
class PasteableMultilineTextEditor : public QWidget {
  Q_OBJECT

 public:
  explicit PasteableMultilineTextEditor(QWidget* parent = nullptr);

  std::function<void(const QString&)> onTextChanged;

  void setBoundText(const QString& text);
  PasteableTextView* textView() const { return textView_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PasteableTextView* textView_;
  bool settingBoundText_ = false;
};

// A plain or secure single-line field bound to a text; the owner's text
// always replaces what it shows. Return runs `onSubmit` when set (and goes
// no further); without it Return has its usual effect. Drawn as a rounded
// text-field bezel; the secure field shows a focus ring around it while it
// has the focus, the plain one never does.
class PasteableTextFieldWrapper : public QWidget {
  Q_OBJECT

 public:
  // Width of the focus ring, drawn outside the bezel: the wrapper keeps
  // this much room on every side for it, in both modes.
  static constexpr int kFocusRingWidth = 3;
  // The ring's colour in the current appearance: the brand amber at 50 %.
  static QColor focusRingColor();

  PasteableTextFieldWrapper(const QString& placeholder, bool isSecure, bool isEnabled, const QFont& font,
                            std::function<void()> onSubmit = {}, QWidget* parent = nullptr);

  std::function<void(const QString&)> onTextChanged;
  std::function<void()> onSubmit;

  void setBoundText(const QString& text);
  void setFieldEnabled(bool enabled);
  PasteableTextField* field() const { return field_; }
  bool showsFocusRing() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  PasteableTextField* field_;
  bool isSecure_;
};
