#include "snapshots/ide_scenes.h"

#include "ui/ide/ide_extension_view.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

class Backdrop : public QWidget {
 public:
  Backdrop() { connect(&Theme::shared(), &Theme::appearanceChanged, this, qOverload<>(&QWidget::update)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::shared().color(ColorToken::contentBackground));
  }
};

}  // namespace

std::unique_ptr<QWidget> makeIDEExtensionCard() {
  auto scene = std::make_unique<Backdrop>();
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new IDEExtensionView(scene.get()));
  scene->setFixedWidth(520);
  scene->setFixedHeight(column->totalHeightForWidth(520));
  return scene;
}
