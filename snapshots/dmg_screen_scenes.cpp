/*
 * Shows the move screen in chosen phases. Each public function picks a phase and whether skipping
 * is allowed; dmgScene builds the model, puts it in that phase and wraps it in a view of its
 * preferred size.
 */
#include "snapshots/dmg_screen_scenes.h"

#include "install/move_policy.h"
#include "ui/install/dmg_screen_model.h"
#include "ui/install/dmg_screen_view.h"

namespace {

std::unique_ptr<QWidget> dmgScene(DMGScreenModel::Phase phase, bool allowsSkip) {
  auto model = std::make_shared<DMGScreenModel>(
      DMGScreenSettings::bakedTitle(QStringLiteral("~/Applications")),
      DMGScreenSettings::bakedBody(QStringLiteral("~/Applications")), DMGScreenSettings::bakedSkipWarning,
      QUrl(QStringLiteral("https://zoved.example/help/move")), allowsSkip);
  // Set before the view exists, so the view is built, and its size hint taken, with the phase
  // already in place.
  model->setPhase(std::move(phase));
  auto view = std::make_unique<DMGScreenView>(model);
  view->resize(view->sizeHint());
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeDMGScreenOffer() { return dmgScene(DMGScreenModel::Phase::offer(), true); }
std::unique_ptr<QWidget> makeDMGScreenMoving() { return dmgScene(DMGScreenModel::Phase::moving(), true); }
std::unique_ptr<QWidget> makeDMGScreenManualOtherRunning() {
  return dmgScene(DMGScreenModel::Phase::manual(QStringLiteral("other_running")), true);
}
std::unique_ptr<QWidget> makeDMGScreenManualGeneric() {
  // The one scene that does not allow skipping.
  return dmgScene(DMGScreenModel::Phase::manual(QStringLiteral("copy_failed")), false);
}
std::unique_ptr<QWidget> makeDMGScreenSkipConfirm() { return dmgScene(DMGScreenModel::Phase::skipConfirm(), true); }
