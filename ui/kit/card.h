#pragma once

#include "ui/kit/labels.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

// A card: the card background in a rounded rectangle with a hairline
// border, casting the card shadow outside its own rectangle. It adds no
// padding; callers set their layout (and its margins) on it.
class ZovedCard : public QWidget {
  Q_OBJECT

 public:
  explicit ZovedCard(QWidget* parent = nullptr);
  ~ZovedCard() override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void placeShadow();

  // The shadow falls outside the card, where only the parent paints: a
  // sibling just below the card in the stacking order draws it.
  QPointer<QWidget> shadow_;
};

// A card with an icon tile, an upper-case label and a large value.
class ZovedStatCard : public ZovedCard {
  Q_OBJECT

 public:
  ZovedStatCard(SymbolName systemImage, ColorSpec iconBackground, ColorSpec iconForeground, const QString& label,
                const QString& value, QWidget* parent = nullptr);

  SymbolView* icon() const { return icon_; }
  TokenLabel* labelText() const { return label_; }
  TokenLabel* valueText() const { return value_; }

 private:
  SymbolView* icon_;
  TokenLabel* label_;
  TokenLabel* value_;
};

// A section title with an optional text button at the far end; the button
// exists only with both a label and an action.
class ZovedSectionHeader : public QWidget {
  Q_OBJECT

 public:
  explicit ZovedSectionHeader(const QString& title, std::optional<QString> actionLabel = std::nullopt,
                              std::function<void()> onAction = {}, QWidget* parent = nullptr);

  TokenLabel* titleText() const { return title_; }
  PlainTextButton* actionButton() const { return action_; }

 private:
  TokenLabel* title_;
  PlainTextButton* action_ = nullptr;
};

// A card saying a list is empty: a tinted icon tile, a message and a hint,
// centred; it fills the space its parent gives it.
class ZovedEmptyState : public ZovedCard {
  Q_OBJECT

 public:
  ZovedEmptyState(SymbolName systemImage, const QString& message, const QString& hint, QWidget* parent = nullptr);

  TokenLabel* messageText() const { return message_; }
  TokenLabel* hintText() const { return hint_; }

 private:
  TokenLabel* message_;
  TokenLabel* hint_;
};
