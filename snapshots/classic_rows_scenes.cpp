/*
 * Builds columns of classic rows and cards in contrasting states, and the welcome screen, for
 * snapshots. The formatting scenes rewrite the shared settings between one widget and the next, so
 * the order of setters and constructors decides what each widget shows. Those settings keep their
 * last values when a scene returns.
 */
#include "snapshots/classic_rows_scenes.h"

#include "formatting/smart_formatting_providers.h"
#include "formatting/smart_formatting_settings.h"
#include "snapshots/snapshot_scene.h"
#include "ui/classic/classic_rows.h"
#include "ui/classic/classic_style.h"
#include "ui/classic/smart_formatting_card.h"
#include "ui/classic/welcome_screen.h"

#include <QVBoxLayout>

namespace {

// A column of classic widgets on the classic screens' background.
std::unique_ptr<QWidget> classicRowsColumn(std::initializer_list<QWidget*> items, int width) {
  auto page = std::make_unique<QWidget>();
  ClassicStyle::makeScreenRoot(page.get());
  auto* layout = new QVBoxLayout(page.get());
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  for (QWidget* item : items) {
    // Callers pass bare pointers from new; from here the page owns the widgets and deletes them
    // with itself.
    item->setParent(page.get());
    layout->addWidget(item);
  }
  layout->addStretch(1);
  // The width is fixed first, which leaves adjustSize() just the height to settle.
  page->setFixedWidth(width);
  page->adjustSize();
  return page;
}

}  // namespace

std::unique_ptr<QWidget> makeClassicPermissionRows() {
  auto* microphone = new PermissionRowView(QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
                                           QStringLiteral("Required to hear your voice."), QStringLiteral("Grant"));
  auto* accessibility = new PermissionRowView(QStringLiteral("hand.tap.fill"), QStringLiteral("Accessibility"),
                                              QStringLiteral("Required to type the text for you."),
                                              QStringLiteral("Grant"));
  accessibility->setGranted(true);
  auto* ungranted = new PermissionRowView(QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
                                          QStringLiteral("Taken back: asked again."), QStringLiteral("Grant"));
  ungranted->setGranted(true);
  // Granted and then withdrawn, so this row has been through the change back, while the first
  // microphone row is as constructed.
  ungranted->setGranted(false);
  return classicRowsColumn({microphone, accessibility, ungranted}, 560);
}

std::unique_ptr<QWidget> makeClassicKeyRows() {
  auto* hotkey = new HotkeyRowView;
  auto* sticky = new StickyKeyRowView;
  auto* hotkeySet = new HotkeyRowView;
  hotkeySet->setKeyName(QStringLiteral("Right Ctrl"));
  auto* stickySet = new StickyKeyRowView;
  // Sets "no key" explicitly, to compare with the sticky row above that was never given a value.
  stickySet->setKeyName(std::nullopt);
  return classicRowsColumn({hotkey, sticky, hotkeySet, stickySet}, 640);
}

std::unique_ptr<QWidget> makeClassicSmartFormattingCard() {
  SmartFormattingSettings::setEnabled(false);
  SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::openAICompatible);
  SmartFormattingSettings::setCloudBaseURL(SmartFormattingProviders::entry(QStringLiteral("groq"))->defaultBaseURL);
  // Created before formatting is switched on below; moving it past that call would lose the "off"
  // card.
  auto* off = new SmartFormattingCardView;
  SmartFormattingSettings::setEnabled(true);
  auto* cloud = new SmartFormattingCardView;
  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  auto* local = new SmartFormattingCardView;
  return classicRowsColumn({off, cloud, local}, 600);
}

std::unique_ptr<QWidget> makeClassicSmartFormattingRow() {
  SmartFormattingSettings::setEnabled(true);
  SmartFormattingSettings::setBackend(SmartFormattingBackend::cloud);
  SmartFormattingSettings::setCloudProvider(SmartFormattingCloudProvider::googleGemini);
  // Clears the address that makeClassicSmartFormattingCard() stores in the same settings, so this
  // scene does not depend on which ran first.
  SmartFormattingSettings::setCloudBaseURL(std::nullopt);
  auto* cloud = new SmartFormattingRowView;
  SmartFormattingSettings::setBackend(SmartFormattingBackend::local);
  auto* local = new SmartFormattingRowView;
  // The switch goes off last, since the two rows above need it on when they are created.
  SmartFormattingSettings::setEnabled(false);
  auto* off = new SmartFormattingRowView;
  return classicRowsColumn({cloud, local, off}, 480);
}

std::unique_ptr<QWidget> makeClassicWelcome() {
  auto screen = std::make_unique<WelcomeScreen>();
  screen->resize(kOnboardingWindowSize);
  return screen;
}
