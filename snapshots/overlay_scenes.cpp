#include "snapshots/overlay_scenes.h"

#include "ui/kit/theme.h"
#include "ui/overlays/bottom_status_indicator.h"
#include "ui/overlays/overlay_palette.h"

#include <QPainter>

namespace {

// What lies under the overlays: a page in the current appearance.
class Backdrop : public QWidget {
 public:
  explicit Backdrop(QSize size) {
    setFixedSize(size);
    connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }
};

// The capsule with its motion held still.
IndicatorContentView* capsule(QWidget* parent, QPoint at) {
  auto* view = new IndicatorContentView(true, parent);
  view->move(at);
  return view;
}

std::unique_ptr<QWidget> capsuleScene(const std::function<void(IndicatorContentView&)>& setUp) {
  auto backdrop = std::make_unique<Backdrop>(QSize(320, 100));
  IndicatorContentView* view = capsule(backdrop.get(), QPoint(36, 20));
  setUp(*view);
  return backdrop;
}

}  // namespace

std::unique_ptr<QWidget> makeCapsuleListening() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::listening, OverlayPalette::zovedBrand());
    view.voiceBars()->pose(0.35, 0.8);
    view.setProgress(0.4);
  });
}

std::unique_ptr<QWidget> makeCapsuleTranscribing() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::transcribing, Qt::white);
  });
}

std::unique_ptr<QWidget> makeCapsuleChip() {
  return capsuleScene([](IndicatorContentView& view) {
    view.setMode(IndicatorContentView::Mode::formatting, Qt::white);
    view.setChip(3);
  });
}

std::unique_ptr<QWidget> makeCapsuleToasts() {
  auto backdrop = std::make_unique<Backdrop>(QSize(320, 180));
  auto* error = new ToastContentView(backdrop.get());
  error->setMessage(QStringLiteral("Transcription failed. Please try again."), true);
  error->move(20, 16);
  auto* note = new ToastContentView(backdrop.get());
  note->setMessage(QStringLiteral("One dictation could not be turned into text"), false);
  note->move(20, 68);
  IndicatorContentView* view = capsule(backdrop.get(), QPoint(36, 112));
  view->setMode(IndicatorContentView::Mode::transcribing, Qt::white);
  return backdrop;
}
