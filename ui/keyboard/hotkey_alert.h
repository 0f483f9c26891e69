#pragma once

#include <QString>

class KeyCaptureView;
class QLabel;
class QVBoxLayout;
class QWidget;

// The pieces the capture windows share: the modal confirmation, the refusal
// beep and the labels.
namespace HotkeyAlert {

// A modal informational alert; true when the user chose `acceptTitle`.
bool confirm(QWidget* parent, const QString& message, const QString& text, const QString& acceptTitle,
             const QString& cancelTitle);
void beep();
QLabel* makeInstructionLabel(QWidget* parent, const QString& text);
QLabel* makeInfoLabel(QWidget* parent, bool wraps);

// A capture window's body: a key-capturing view filling `window`, and its
// two labels, not yet placed in `inner`.
struct CaptureLayout {
  KeyCaptureView* view;
  QVBoxLayout* inner;
  QLabel* instruction;
  QLabel* info;
};
CaptureLayout makeCaptureLayout(QWidget* window, const QString& instruction, bool infoWraps, int topMargin = 0);
// Places the labels centred: stretch, instruction, gap, info, stretch.
void centreLabels(const CaptureLayout& layout);

}  // namespace HotkeyAlert
