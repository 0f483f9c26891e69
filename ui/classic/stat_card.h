#pragma once

#include "ui/kit/tokens.h"

#include <QString>
#include <QWidget>

class QLabel;
class SetupSymbol;

// One statistic as a rounded card: a tinted symbol, a small title and a
// large value the caller has already formatted. It keeps no value of its
// own; the texts live in the labels.
class StatCard : public QWidget {
  Q_OBJECT

 public:
  explicit StatCard(QWidget* parent = nullptr);

  // `icon` is a symbol name; a name the registry lacks leaves the icon
  // empty while the labels are still filled.
  void configure(const QString& title, const QString& value, const QString& icon, const ColorSpec& color);
  void updateValue(const QString& value);

  SetupSymbol* iconView() const { return iconView_; }
  // Whether the icon view shows a symbol.
  bool hasIcon() const;
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* valueLabel() const { return valueLabel_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SetupSymbol* iconView_;
  QLabel* titleLabel_;
  QLabel* valueLabel_;
};
