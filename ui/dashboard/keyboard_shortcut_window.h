#pragma once

#include <QSize>
#include <QWidget>

// A top-level window that gives the editing chords to its focused widget
// itself (the application has no Edit menu to do it) and turns Control+,
// into a "select Settings" notice, also while a text field has the focus.
// The dashboard, onboarding and engine-migration windows are built on it.
class KeyboardShortcutWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize standardSize{960, 640};

  explicit KeyboardShortcutWindow(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
