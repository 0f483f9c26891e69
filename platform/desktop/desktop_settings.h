#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The desktop's own settings panels. Each desktop has its own settings
// program, found from XDG_CURRENT_DESKTOP: GNOME's gnome-control-center,
// KDE's systemsettings, Xfce's own tools (PulseAudio Volume Control for
// sound where it is installed).
namespace DesktopSettings {

enum class Panel { sound, accessibility, notifications };

enum class Desktop { gnome, kde, xfce, other };
// The first desktop of XDG_CURRENT_DESKTOP (a colon-separated list, e.g.
// "ubuntu:GNOME") that we know.
Desktop current();

// The program and arguments that open `panel` on `desktop`: the first of
// the desktop's candidates found on PATH; none when none is installed or
// the desktop has no such panel.
std::optional<QStringList> command(Panel panel, Desktop desktop);

enum class Opened {
  yes,
  // A settings program is there but did not start.
  failed,
  // This desktop has no settings program we know for the panel.
  unavailable,
};
Opened openPanel(Panel panel);

}  // namespace DesktopSettings
