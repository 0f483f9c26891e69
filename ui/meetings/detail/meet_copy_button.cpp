#include "ui/meetings/detail/meet_copy_button.h"

#include <QPushButton>

QAbstractButton* makeMeetCopyButton(MeetItemPageModel& model, std::function<QString()> text,
                                    MeetItemPageModel::CopyTarget target, const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  QObject::connect(button, &QPushButton::clicked, button,
                   [&model, text = std::move(text), target] { model.copy(target, text()); });
  return button;
}
