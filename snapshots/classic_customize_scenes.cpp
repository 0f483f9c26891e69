/*
 * Builds the classic customize step in two permission states, and the classic tutorial step. The
 * permissions live outside the screen, so they are installed before it is created and put back to
 * granted when it is destroyed.
 */
#include "snapshots/classic_customize_scenes.h"

#include "core/notification_names.h"
#include "snapshots/onboarding_customize_scenes.h"
#include "ui/classic/customize_screen.h"
#include "ui/classic/tutorial_screen.h"
#include "ui/setup/test_dictation_view.h"

#include <QPlainTextEdit>

namespace {

// Tall enough for the whole page, so the scene shows it without scrolling.
constexpr QSize classicCustomizeSceneSize(1000, 1480);

std::unique_ptr<QWidget> classicCustomize(bool granted) {
  installSnapshotPermissions(granted, granted);
  auto screen = std::make_unique<CustomizeScreen>();
  screen->setFixedSize(classicCustomizeSceneSize);
  screen->willAppear();
  if (granted) {
    // The model arrived and the practice worked.
    screen->modelDownloadStatusChanged(NotificationName::modelDownloadCompleted);
    screen->testDictationView()->showReadyState();
    screen->testDictationView()->outputTextView()->setPlainText(QStringLiteral("Finally, I can just talk to my computer."));
  }
  // Tied to destruction, not to the end of this function, so the scene's permissions hold while
  // the screen lives. With two such screens alive, destroying one changes the permissions for the
  // other too.
  QObject::connect(screen.get(), &QObject::destroyed, [] { installSnapshotPermissions(true, true); });
  return screen;
}

}  // namespace

std::unique_ptr<QWidget> makeClassicCustomizeMissing() { return classicCustomize(false); }

std::unique_ptr<QWidget> makeClassicCustomizeGranted() { return classicCustomize(true); }

std::unique_ptr<QWidget> makeClassicTutorial() {
  auto screen = std::make_unique<TutorialScreen>();
  screen->setFixedSize(1000, 900);
  return screen;
}
