#pragma once

#include "platform/x11/key_event.h"

#include <QWidget>

#include <functional>
#include <set>

class QKeyEvent;

// Takes the keyboard focus of its window and hands every key press and
// modifier change to `onKeyPressed`, translated into binding key codes and
// event flags; nothing goes on to other widgets (Tab included). Modifier
// keys are followed press by press, so left and right keys are told apart.
class KeyCaptureView : public QWidget {
  Q_OBJECT

 public:
  explicit KeyCaptureView(QWidget* parent = nullptr);

  std::function<void(const KeyEvent&)> onKeyPressed;

  // The modifier flags of the keys held now, as far as this view saw them.
  std::uint64_t currentFlags() const;
  void resetModifierState() { held_.clear(); }

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void handleKey(QKeyEvent* event, bool press);

  std::set<std::int64_t> held_;
};
