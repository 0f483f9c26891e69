#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>

class QPainter;

// The red dot of an unread support reply: 8 pt, in the error colour.
class UnreadDot : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kDiameter = 8;

  explicit UnreadDot(QWidget* parent = nullptr);
  QSize sizeHint() const override;

  static void paint(QPainter& painter, const QPointF& center);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row of the sidebar's navigation: icon, label, and an unread dot on
// request, on the active background when it is the selected entry. The icon
// is painted by the owner in the colour the row picks for its state, so
// line icons and symbols follow the label's colour.
class ZovedNavItem : public QAbstractButton {
  Q_OBJECT

 public:
  // Paints the icon into its square in the given colour.
  using IconPainter = std::function<void(QPainter&, const QRectF&, const QColor&)>;
  static constexpr qreal kIconSize = 15;

  ZovedNavItem(QString label, IconPainter icon, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  bool isActive() const { return active_; }
  void setActive(bool active);
  bool showsDot() const { return showsDot_; }
  void setShowsDot(bool shows);

  // The icon and label colour for a state.
  static QColor foreground(bool active);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A click runs the action only; the active state is the owner's.
  void nextCheckState() override {}

 private:
  void updateAccessibleName();
  QFont labelFont() const;

  QString label_;
  IconPainter icon_;
  bool active_ = false;
  bool showsDot_ = false;
};
