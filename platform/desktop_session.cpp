/*
 * Reads the session type, display and compositor variables from a process environment once, in
 * detect(), and derives everything else from the resulting value. The other methods look at no
 * environment of their own: compositor and xwayland decide the Qt platform arguments, the log line
 * and the texts for the permission screens. A default-constructed value means X11, so detect() can
 * return early and still give a usable answer. A new Compositor value has to be considered in each
 * method here, since several of them treat the kinds they do not name as a fallback.
 */
#include "platform/desktop_session.h"

#include <QStringList>

namespace {

// Compares whole entries of the colon-separated list, ignoring case. "ubuntu:GNOME" matches
// "GNOME", while "GNOME-Classic" alone does not. An empty list matches nothing.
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
  // An unset type passes, so WAYLAND_DISPLAY alone is enough for a Wayland session; a type such as
  // "x11" or "tty" overrides it. On this return waylandDisplay is filled although compositor stays
  // x11, so test isWayland() rather than the display name.
  if (!type.isEmpty() && type != QLatin1String("wayland")) return s;
  // Read only after both early returns, so xwayland stays false in an X11 session even though
  // DISPLAY is set there.
  s.xwayland = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
  s.swaySocket = environment.value(QStringLiteral("SWAYSOCK"));
  s.hyprlandSignature = environment.value(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"));
  const QString desktops = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
  // The compositors' own variables come before the desktop names: with SWAYSOCK set and
  // XDG_CURRENT_DESKTOP=KDE the answer is sway. The order of the branches also settles a list that
  // names several desktops.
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
    // An unset or unknown XDG_CURRENT_DESKTOP ends here. The session still counts as Wayland, but
    // gets neither the wlroots tools nor the portal keyboard.
    s.compositor = Compositor::other;
  }
  return s;
}

QString DesktopSession::name() const {
  // Without a default case, a compiler that warns about unhandled enum values can point out a new
  // Compositor here.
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

QStringList DesktopSession::qtPlatformArguments(const QProcessEnvironment& environment,
                                                const QStringList& arguments) const {
  // The presence of QT_QPA_PLATFORM counts, not its value: even when set to nothing it keeps our
  // arguments out.
  if (!isWayland() || !xwayland || environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) return {};
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) return {};
  }
  return {QStringLiteral("-platform"), QStringLiteral("xcb")};
}

QString DesktopSession::description() const {
  if (!isWayland()) {
    return QStringLiteral("Session: X11; keys through XInput 2, insertion through XTest and the X clipboard, "
                          "focused application through EWMH");
  }
  const bool desktopPortals = compositor == Compositor::kde || compositor == Compositor::gnome;
  const QString xtest = xwayland ? QStringLiteral("XTest into XWayland windows only") : QStringLiteral("none");
  // Starts from the fallback and lets the better paths replace it. The two conditions below
  // exclude each other, so only Compositor::other keeps the bare XTest text. KDE with XWayland
  // gives "the remote-desktop portal's keyboard (without it, XTest into XWayland windows only)".
  QString insertion = xtest;
  if (isWlroots()) insertion = QStringLiteral("wtype and wl-clipboard");
  if (desktopPortals) {
    insertion = QStringLiteral("the remote-desktop portal's keyboard (without it, %1)").arg(xtest);
  }
  QString focus = QStringLiteral("unknown");
  if (compositor == Compositor::sway) focus = QStringLiteral("sway IPC");
  if (compositor == Compositor::hyprland) focus = QStringLiteral("hyprctl");
  // sway and the other wlroots compositors offer no shortcut portal.
  QString keys = compositor == Compositor::sway || compositor == Compositor::wlroots
                     ? QStringLiteral("the command-line actions bound in the compositor")
                     : QStringLiteral("the global-shortcuts portal (without it, the command-line actions)");
  if (xwayland) keys += QStringLiteral("; XInput 2 hears XWayland windows only");
  // One arg() call with all five strings fills the places in a single pass, so a percent sign
  // inside an inserted text is not taken for a place marker.
  return QStringLiteral("Session: Wayland (%1)%2; keys through %3, insertion through %4, focused application "
                        "through %5")
      .arg(name(), xwayland ? QStringLiteral(" with XWayland") : QStringLiteral(" without XWayland"), keys,
           insertion, focus);
}

QString DesktopSession::insertionPathText(bool wtypeInstalled) const {
  if (!isWayland()) return QStringLiteral("Required for Zoved to type text directly into your apps.");
  // Only this branch looks at wtypeInstalled; on the other desktops the answer does not depend on
  // the tools.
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
  // Only Compositor::other gets this far.
  return QStringLiteral("This desktop gives Zoved no way to type into its own windows: dictated text stays on the "
                        "clipboard for Ctrl+V (X11 apps still receive it).");
}

QString DesktopSession::keyPathText() const {
  // Quotes the title from the shared constant, so the texts follow when the Settings row is
  // renamed.
  const QString lines = QStringLiteral("\u201C%1\u201D").arg(shortcutLinesTitle);
  switch (compositor) {
    case Compositor::x11: return {};
    case Compositor::sway:
    case Compositor::wlroots:
      // The place %1 occurs twice and both take name(), so sway reads "On sway ... in your sway
      // config".
      return QStringLiteral("On %1 Zoved's keys are key bindings in your %1 config: add the lines Settings shows "
                            "under %2 (Ctrl+Alt+D held for push-to-talk).")
          .arg(name(), lines);
    case Compositor::hyprland:
      return QStringLiteral("On Hyprland Zoved's keys are binds in your Hyprland config: add the lines Settings "
                            "shows under %1 (Ctrl+Alt+D held for push-to-talk).")
          .arg(lines);
    case Compositor::kde:
    case Compositor::gnome:
      // Both portal desktops share this sentence; only the bracketed hint about releases that
      // never ask differs.
      return QStringLiteral("On %1 your desktop decides Zoved's keys: allow its shortcut request when it asks. "
                            "Where it never asks (%2), add the shortcuts Settings shows under %3.")
          .arg(name(),
               compositor == Compositor::gnome ? QStringLiteral("GNOME before 48") : QStringLiteral("older Plasma"),
               lines);
    case Compositor::other:
      return QStringLiteral("On this desktop Zoved's keys are your desktop's own shortcuts: add the ones Settings "
                            "shows under %1.")
          .arg(lines);
  }
  return {};
}
