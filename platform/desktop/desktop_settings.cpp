/*
 * Turns a panel and the running desktop into a command line and starts it detached. openPanel()
 * takes the desktop from current(), and command() walks the list from candidates() until a program
 * is found on PATH. The same list then helps tell a failed start from a panel that has no program.
 */
#include "platform/desktop/desktop_settings.h"

#include <QProcess>
#include <QStandardPaths>

#include <vector>

namespace DesktopSettings {

namespace {

using Candidates = std::vector<QStringList>;

// Each entry is a program followed by its arguments, in order of preference. Entries must not be
// empty, as command() reads their first element. For sound on Xfce, pavucontrol is tried first,
// then the general settings manager.
Candidates candidates(Panel panel, Desktop desktop) {
  switch (desktop) {
    case Desktop::gnome:
      switch (panel) {
        case Panel::sound: return {{"gnome-control-center", "sound"}};
        case Panel::accessibility: return {{"gnome-control-center", "universal-access"}};
        case Panel::notifications: return {{"gnome-control-center", "notifications"}};
      }
      break;
    case Desktop::kde: {
      // Plasma 6 names the program systemsettings, Plasma 5 systemsettings5.
      const auto module = [panel] {
        switch (panel) {
          case Panel::sound: return QStringLiteral("kcm_pulseaudio");
          case Panel::accessibility: return QStringLiteral("kcm_access");
          case Panel::notifications: return QStringLiteral("kcm_notifications");
        }
        return QString();
      }();
      return {{"systemsettings", module}, {"systemsettings5", module}};
    }
    case Desktop::xfce:
      switch (panel) {
        case Panel::sound: return {{"pavucontrol"}, {"xfce4-settings-manager"}};
        case Panel::accessibility: return {{"xfce4-accessibility-settings"}, {"xfce4-settings-manager"}};
        case Panel::notifications: return {{"xfce4-notifyd-config"}, {"xfce4-settings-manager"}};
      }
      break;
    case Desktop::other:
      // PulseAudio Volume Control works on any desktop.
      if (panel == Panel::sound) return {{"pavucontrol"}};
      return {};
  }
  return {};
}

}  // namespace

Desktop current() {
  const QStringList names = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QChar(':'), Qt::SkipEmptyParts);
  // Unknown names are passed over: "Budgie:GNOME" skips the first and gives gnome. An unset
  // variable leaves the list empty and gives other.
  for (const QString& name : names) {
    const QString upper = name.trimmed().toUpper();
    if (upper == "GNOME" || upper == "GNOME-CLASSIC" || upper == "GNOME-FLASHBACK") return Desktop::gnome;
    if (upper == "KDE") return Desktop::kde;
    if (upper == "XFCE") return Desktop::xfce;
  }
  return Desktop::other;
}

std::optional<QStringList> command(Panel panel, Desktop desktop) {
  for (const QStringList& candidate : candidates(panel, desktop)) {
    if (!QStandardPaths::findExecutable(candidate.first()).isEmpty()) return candidate;
  }
  return std::nullopt;
}

Opened openPanel(Panel panel) {
  const Desktop desktop = current();
  const std::optional<QStringList> found = command(panel, desktop);
  // The list alone does not decide: sound on an unknown desktop has the candidate pavucontrol, yet
  // when that is missing the answer is unavailable. KDE with neither program installed gives
  // failed.
  if (!found) {
    // A known desktop whose program is missing is a failed start; on any
    // other there was nothing to start.
    return candidates(panel, desktop).empty() || desktop == Desktop::other ? Opened::unavailable : Opened::failed;
  }
  // Here yes means the process was started, not that the panel appeared.
  return QProcess::startDetached(found->first(), found->mid(1)) ? Opened::yes : Opened::failed;
}

}  // namespace DesktopSettings
