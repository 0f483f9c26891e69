#pragma once

#include <QString>

class QLabel;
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

}  // namespace HotkeyAlert
