/*
 * Opens a fixed-size dialog, without blocking, around the widget that makeController returns,
 * gives the dialog ownership of it and brings the application forward.
 */
#include "ui/keyboard/key_binding_window_presenter.h"

#include "platform/desktop/application.h"

#include <QDialog>
#include <QVBoxLayout>

namespace KeyBindingWindowPresenter {

QDialog* present(const QString& title, const std::function<QWidget*()>& makeController) {
  auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Closing destroys the dialog and its controller, so a caller that keeps the returned pointer
  // needs a QPointer.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setFixedSize(400, 300);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* controller = makeController();
  controller->setParent(dialog);
  layout->addWidget(controller);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  Application::shared().activate();
  return dialog;
}

}  // namespace KeyBindingWindowPresenter
