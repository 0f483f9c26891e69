#pragma once

#include <QWidget>

#include <memory>

// The Settings page at the content column's width, tall enough to show
// every section: as a signed-in user sees it; as an administrator who has
// not granted the microphone sees it.
std::unique_ptr<QWidget> makeSettingsTab();
std::unique_ptr<QWidget> makeSettingsTabAdminWithoutMicrophone();
// As a user of sway sees it, whose desktop portal offers no shortcuts.
std::unique_ptr<QWidget> makeSettingsTabSwayWithoutShortcutPortal();
