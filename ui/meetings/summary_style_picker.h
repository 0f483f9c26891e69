#pragma once

#include "meetings/store/meet_prompt_template.h"

#include <QAbstractButton>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

// The summary-style picker: a kind's default template (or "Summary style")
// and a chevron, opening a menu of every template.
class SummaryStylePicker : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SummaryStylePicker(QWidget* parent = nullptr);

  // Entries in order; choosing one calls onChoose with its id.
  void setTemplates(const QList<MeetPromptTemplate>& templates, const std::optional<QString>& label);
  QMenu* menu() const { return menu_; }
  std::function<void(QString)> onChoose;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMenu* menu_;
};
