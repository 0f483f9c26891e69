/*
 * Builds the parts a key-capture window needs: makeCaptureLayout fills the window with a
 * KeyCaptureView and creates two labels as its children, and centreLabels then puts them into the
 * view's inner layout. confirm asks a question modally, and beep signals a refusal.
 */
#include "ui/keyboard/hotkey_alert.h"

#include "ui/keyboard/key_capture_view.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace HotkeyAlert {

bool confirm(QWidget* parent, const QString& message, const QString& text, const QString& acceptTitle,
             const QString& cancelTitle) {
  QMessageBox box(parent);
  box.setIcon(QMessageBox::Information);
  box.setText(message);
  box.setInformativeText(text);
  QPushButton* accept = box.addButton(acceptTitle, QMessageBox::AcceptRole);
  box.addButton(cancelTitle, QMessageBox::RejectRole);
  box.setDefaultButton(accept);
  // exec() blocks in a nested event loop, so timers and other events still run while the caller
  // waits. Escape picks the reject button, which makes the answer false.
  box.exec();
  return box.clickedButton() == accept;
}

void beep() { QApplication::beep(); }

QLabel* makeInstructionLabel(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSize(14);
  label->setFont(font);
  return label;
}

QLabel* makeInfoLabel(QWidget* parent, bool wraps) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(wraps);
  QFont font = label->font();
  font.setPointSize(12);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

CaptureLayout makeCaptureLayout(QWidget* window, const QString& instruction, bool infoWraps, int topMargin) {
  window->resize(400, 320);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new KeyCaptureView(window);
  layout->addWidget(view);
  auto* inner = new QVBoxLayout(view);
  inner->setContentsMargins(24, topMargin, 24, 0);
  // The labels have a parent but no place in the inner layout yet, so a caller can arrange them
  // among its own widgets or leave it to centreLabels.
  return {view, inner, makeInstructionLabel(view, instruction), makeInfoLabel(view, infoWraps)};
}

void centreLabels(const CaptureLayout& layout) {
  layout.inner->addStretch();
  layout.inner->addWidget(layout.instruction);
  layout.inner->addSpacing(12);
  layout.inner->addWidget(layout.info);
  layout.inner->addStretch();
}

}  // namespace HotkeyAlert
