#pragma once

#include "platform/x11/key_event.h"

#include <QWidget>

class KeyCaptureView;
class QLabel;
class QPushButton;

// The paste-last-transcript capture window: exactly two of Ctrl Alt Shift Super plus a
// key with a name; and the button that turns the global shortcut off.
class PasteLastTranscriptSettingsViewController : public QWidget {
  Q_OBJECT

 public:
  explicit PasteLastTranscriptSettingsViewController(QWidget* parent = nullptr);

  KeyCaptureView* keyCaptureView() const { return keyCaptureView_; }
  QLabel* instructionLabel() const { return instructionLabel_; }
  QLabel* infoLabel() const { return infoLabel_; }
  QPushButton* turnOffButton();

  void handleKeyEvent(const KeyEvent& event);
  void turnOffShortcut();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refuse(const QString& message);

  KeyCaptureView* keyCaptureView_;
  QLabel* instructionLabel_;
  QLabel* infoLabel_;
  QPushButton* turnOffButton_ = nullptr;
};
