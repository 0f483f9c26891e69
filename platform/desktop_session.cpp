#include "platform/desktop_session.h"

#include <QStringList>

namespace {

bool desktopIs(const QString& desktops, const char* name) {
  for (const QString& d : desktops.split(':', Qt::SkipEmptyParts)) {
    if (d.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

DesktopSession DesktopSession::detect(const QProcessEnvironment& environment) {
  DesktopSession s;
  s.waylandDisplay = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
  const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE"));
  // A Wayland session type without a display to reach is no session we can
  // talk to: X11 (XWayland) is all there is.
  if (s.waylandDisplay.isEmpty()) return s;
  if (!type.isEmpty() && type != QLatin1String("wayland")) return s;
  s.xwayland = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
  s.swaySocket = environment.value(QStringLiteral("SWAYSOCK"));
  s.hyprlandSignature = environment.value(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
  const QString desktops = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
  if (!s.swaySocket.isEmpty() || desktopIs(desktops, "sway")) {
    s.compositor = Compositor::sway;
  } else if (!s.hyprlandSignature.isEmpty() || desktopIs(desktops, "Hyprland")) {
    s.compositor = Compositor::hyprland;
  } else if (desktopIs(desktops, "KDE")) {
    s.compositor = Compositor::kde;
  } else if (desktopIs(desktops, "GNOME")) {
    s.compositor = Compositor::gnome;
  } else if (desktopIs(desktops, "river") || desktopIs(desktops, "labwc") || desktopIs(desktops, "Wayfire") ||
             desktopIs(desktops, "wlroots")) {
    s.compositor = Compositor::wlroots;
  } else {
    s.compositor = Compositor::other;
  }
  return s;
}

QString DesktopSession::name() const {
  switch (compositor) {
    case Compositor::x11: return QStringLiteral("X11");
    case Compositor::sway: return QStringLiteral("sway");
    case Compositor::hyprland: return QStringLiteral("Hyprland");
    case Compositor::wlroots: return QStringLiteral("wlroots");
    case Compositor::kde: return QStringLiteral("KDE Plasma");
    case Compositor::gnome: return QStringLiteral("GNOME");
    case Compositor::other: return QStringLiteral("Wayland");
  }
  return {};
}

QString DesktopSession::description() const {
  if (!isWayland()) {
    return QStringLiteral("Session: X11; keys through XInput 2, insertion through XTest and the X clipboard, "
                          "focused application through EWMH");
  }
  const QString insertion = isWlroots()
                                ? QStringLiteral("wtype and wl-clipboard")
                                : (xwayland ? QStringLiteral("XTest into XWayland windows only")
                                            : QStringLiteral("none"));
  QString focus = QStringLiteral("unknown");
  if (compositor == Compositor::sway) focus = QStringLiteral("sway IPC");
  if (compositor == Compositor::hyprland) focus = QStringLiteral("hyprctl");
  const QString keys = xwayland ? QStringLiteral("the command-line actions (XInput 2 hears XWayland windows only)")
                                : QStringLiteral("the command-line actions");
  return QStringLiteral("Session: Wayland (%1)%2; keys through %3, insertion through %4, focused application "
                        "through %5")
      .arg(name(), xwayland ? QStringLiteral(" with XWayland") : QStringLiteral(" without XWayland"), keys,
           insertion, focus);
}

QString DesktopSession::insertionPathText(bool wtypeInstalled) const {
  if (!isWayland()) return QStringLiteral("Required for Zoved to type text directly into your apps.");
  if (isWlroots()) {
    if (!wtypeInstalled) {
      return QStringLiteral("Install wtype and wl-clipboard so Zoved can type into your apps on %1; until then "
                            "dictated text stays on the clipboard for Ctrl+V.")
          .arg(name());
    }
    return QStringLiteral("On %1 Zoved types into your apps with wtype and uses wl-clipboard for the clipboard.")
        .arg(name());
  }
  if (compositor == Compositor::kde || compositor == Compositor::gnome) {
    return QStringLiteral("On %1 Zoved types through the desktop's remote-desktop permission: allow its request "
                          "(keyboard only) when the desktop asks.")
        .arg(name());
  }
  return QStringLiteral("This desktop gives Zoved no way to type into its own windows: dictated text stays on the "
                        "clipboard for Ctrl+V (X11 apps still receive it).");
}

QString DesktopSession::keyPathText() const {
  if (!isWayland()) return {};
  return QStringLiteral("On Wayland your desktop decides Zoved's keys: allow its shortcut request when it asks, or "
                        "bind the commands that Settings shows under Desktop shortcuts.");
}
