#pragma once

#include <QString>

// The desktop's own settings panels.
namespace DesktopSettings {

// Opens the settings panel named `panel` ("sound", "notifications"); false
// when none could start. There is no desktop-neutral way; GNOME's panels
// are the common one.
bool openPanel(const QString& panel);

}  // namespace DesktopSettings
