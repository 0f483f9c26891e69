#pragma once

#include <QLayout>
#include <QList>

#include <optional>

// Places items left to right at their ideal sizes and starts a new row when
// the next item would pass the width. Rows are left-aligned, items top-
// aligned; an item wider than the width stands alone on its row and runs
// past it.
class FlowLayout : public QLayout {
 public:
  FlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent = nullptr);
  ~FlowLayout() override;
  FlowLayout(const FlowLayout&) = delete;
  FlowLayout& operator=(const FlowLayout&) = delete;

  qreal itemSpacing() const { return spacing_; }
  qreal lineSpacing() const { return lineSpacing_; }

  // The size the items take within `width`; no width puts them all in one
  // row. The width never exceeds the limit.
  QSizeF sizeThatFits(std::optional<qreal> width) const;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  qreal spacing_;
  qreal lineSpacing_;
  QList<QLayoutItem*> items_;
};
