#pragma once

#include <QString>

#include <functional>

class QDialog;
class QWidget;

// Opens a capture window: a new dialog each call, living until the user
// closes it.
namespace KeyBindingWindowPresenter {

QDialog* present(const QString& title, const std::function<QWidget*()>& makeController);

}  // namespace KeyBindingWindowPresenter
