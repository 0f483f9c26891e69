#pragma once

#include "ui/kit/tokens.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class SetupSymbol;

// A system permission: icon, title, subtitle, and a grant button that a
// green check mark replaces once granted. The row decides nothing: a click
// runs `onAction`, and the owner pushes the state back with setGranted.
class PermissionRowView : public QWidget {
  Q_OBJECT

 public:
  PermissionRowView(const QString& icon, const QString& title, const QString& subtitle, const QString& actionTitle,
                    QWidget* parent = nullptr);

  void setGranted(bool granted);
  // The last state given to setGranted; writing it changes nothing shown.
  bool isGranted = false;
  // Read at click time; a click with none set does nothing.
  std::function<void()> onAction;

  SetupSymbol* iconView() const { return iconView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QPushButton* actionButton() const { return actionButton_; }
  SetupSymbol* statusIcon() const { return statusIcon_; }
  // The frame's current colours, resolved in the current appearance when painted.
  ColorSpec borderColor() const { return borderColor_; }
  ColorSpec fillColor() const { return fillColor_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void didClickAction();

  SetupSymbol* iconView_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QPushButton* actionButton_;
  SetupSymbol* statusIcon_;
  ColorSpec borderColor_;
  ColorSpec fillColor_;
};

struct ClassicKeyRowTexts;

// What the two key rows share: an icon, a fixed title and explanation, the
// current key, and a button to change it; a click runs `onAction`.
class KeyRowView : public QWidget {
  Q_OBJECT

 public:
  // Read at click time; a click with none set does nothing.
  std::function<void()> onAction;

  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QPushButton* actionButton() const { return actionButton_; }
  ColorSpec borderColor() const;

 protected:
  KeyRowView(const ClassicKeyRowTexts& texts, QWidget* parent);
  void showKeyName(const QString& name);
  void paintEvent(QPaintEvent* event) override;

 private:
  void didClickAction();

  const ClassicKeyRowTexts& texts_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  QPushButton* actionButton_;
  std::optional<QString> keyName_;
};

// The push-to-talk key.
class HotkeyRowView : public KeyRowView {
  Q_OBJECT

 public:
  explicit HotkeyRowView(QWidget* parent = nullptr);

  // The binding's display text as the owner holds it, used as it is.
  void setKeyName(const QString& name);
};

// The hands-free toggle key.
class StickyKeyRowView : public KeyRowView {
  Q_OBJECT

 public:
  explicit StickyKeyRowView(QWidget* parent = nullptr);

  // An absent or empty name stands for "Fn".
  void setKeyName(const std::optional<QString>& name);
};
