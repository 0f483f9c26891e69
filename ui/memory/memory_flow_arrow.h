#pragma once

#include <QWidget>

// How the arrow between a cue and its expansion is drawn; lists use `listRow`.
enum class MemoryFlowArrowStyle { listRow };

// The small right-pointing arrow between a cue and its expansion: a 10 pt
// "arrow.right" in the quaternary text colour, centred in a 28 pt wide
// frame. Decoration only: it takes no focus and says nothing to assistive
// tools.
class MemoryFlowArrow : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kSymbolSide = 10;
  static constexpr int kFrameWidth = 28;

  explicit MemoryFlowArrow(MemoryFlowArrowStyle style = MemoryFlowArrowStyle::listRow, QWidget* parent = nullptr);

  MemoryFlowArrowStyle style() const { return style_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MemoryFlowArrowStyle style_;
};
