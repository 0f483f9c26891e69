/*
 * Puts the extension view inside even margins on the kit's content background, at a fixed width of
 * 520.
 */
#include "snapshots/ide_scenes.h"

#include "ui/ide/ide_extension_view.h"
#include "ui/kit/tab_page.h"
#include "ui/kit/theme.h"

#include <QVBoxLayout>

std::unique_ptr<QWidget> makeIDEExtensionCard() {
  std::unique_ptr<QWidget> scene(newContentBackground());
  auto* column = new QVBoxLayout(scene.get());
  column->setContentsMargins(Spacing::xxl, Spacing::xxl, Spacing::xxl, Spacing::xxl);
  column->addWidget(new IDEExtensionView(scene.get()));
  scene->setFixedWidth(520);
  // Measured at the width set above, so wrapped text fits.
  scene->setFixedHeight(column->totalHeightForWidth(520));
  return scene;
}
