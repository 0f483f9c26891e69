#pragma once

#include "ui/kit/card.h"

class OutlinedTextButton;
class TokenLabel;

// A card offering the editor extension: its button starts the same install
// flow as the tray's "Install IDE Extension…".
class IDEExtensionView : public ZovedCard {
  Q_OBJECT
 public:
  explicit IDEExtensionView(QWidget* parent = nullptr);

  TokenLabel* titleLabel() const { return titleLabel_; }
  TokenLabel* subtitleLabel() const { return subtitleLabel_; }
  OutlinedTextButton* actionButton() const { return actionButton_; }

  // Sends the card's prompt event, then runs the application's flow.
  void installExtension();

 private:
  TokenLabel* titleLabel_;
  TokenLabel* subtitleLabel_;
  OutlinedTextButton* actionButton_;
};
