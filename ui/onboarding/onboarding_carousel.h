#pragma once

#include "ui/onboarding/animated_svg_view.h"

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QVariantAnimation;
class Timer;
class TokenLabel;

// One step of an illustrated walk-through. The carousel draws only the
// illustration; the label, heading and body travel with it as data.
struct CarouselSlide {
  int id = 0;  // its position in its list, from 0
  QString svgName;
  QString stepLabel;
  QString heading;
  QString body;
};

// The two built-in walk-throughs.
namespace OnboardingSlides {
const std::vector<CarouselSlide>& pttSteps();
const std::vector<CarouselSlide>& handsfreeSteps();
}  // namespace OnboardingSlides

// A row of pager dots: the current one a wide brand capsule, the others
// small border-coloured dots; a change glides over a quarter second.
class OnboardingPagerDots : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal dotHeight = 8;
  static constexpr qreal dotWidth = 8;
  static constexpr qreal currentWidth = 24;

  explicit OnboardingPagerDots(int count, QWidget* parent = nullptr);

  int count() const { return static_cast<int>(emphasis_.size()); }
  // The emphasised dot; -1 for none.
  int current() const { return current_; }
  void setCurrent(int index, bool animated);
  // Where dot `index` is drawn now.
  QRectF dotRect(int index) const;

  // A click on a dot.
  std::function<void(int index)> onDotClicked;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int dotAt(QPointF point) const;

  int current_ = -1;
  std::vector<qreal> emphasis_;  // 0 a plain dot .. 1 the current capsule
  std::vector<qreal> from_;
  QVariantAnimation* animation_;
  int pressed_ = -1;
};

// Steps through illustrated slides on a timer, with the title and subtitle
// above and pager dots below. On appearing it shows the initial slide and
// starts stepping every interval, the last slide followed by the first; a
// click on a dot shows that slide and starts the interval afresh; nothing
// steps while it is hidden. Time comes from Clock::shared().
class OnboardingCarousel : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultAutoPlayInterval{3500};
  static constexpr int illustrationHeight = 220;

  OnboardingCarousel(QString title, QString subtitle, std::vector<CarouselSlide> slides,
                     std::chrono::milliseconds autoPlayInterval = defaultAutoPlayInterval, int initialSlide = 0,
                     QWidget* parent = nullptr);
  ~OnboardingCarousel() override;

  const std::vector<CarouselSlide>& slides() const { return slides_; }
  int currentIndex() const { return currentIndex_; }
  std::chrono::milliseconds autoPlayInterval() const { return autoPlayInterval_; }
  bool isAutoPlaying() const;

  // What a click on the slide's dot does.
  void selectSlide(int index);

  // The current slide's illustration; none while no slide is shown.
  AnimatedSVGView* illustration() const { return illustration_; }
  OnboardingPagerDots* pager() const { return pager_; }
  TokenLabel* titleLabel() const { return title_; }
  TokenLabel* subtitleLabel() const { return subtitle_; }

  // Illustrations drawn as they stand before their animations, for steady pictures.
  void holdStill();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setCurrentIndex(int index, bool animated);
  void showIllustration(bool fadeIn);
  void startTimer();
  void step();

  std::vector<CarouselSlide> slides_;
  std::chrono::milliseconds autoPlayInterval_;
  int initialSlide_;
  int currentIndex_ = 0;
  bool holdStill_ = false;

  TokenLabel* title_ = nullptr;
  TokenLabel* subtitle_ = nullptr;
  QWidget* illustrationSlot_ = nullptr;
  QPointer<AnimatedSVGView> illustration_;
  OnboardingPagerDots* pager_ = nullptr;
  // Last, so it stops before the widgets its ticks touch go.
  std::unique_ptr<Timer> timer_;
};
