#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The kind of desktop session this process runs in, read from its
// environment (XDG_SESSION_TYPE, WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP and the
// compositors' own variables). The platform's backends are chosen from it
// when they are first made (platform/backends/backends.cpp).
struct DesktopSession {
  enum class Compositor {
    x11,       // an X11 session, or no Wayland compositor to talk to
    sway,
    hyprland,
    wlroots,   // river, labwc, Wayfire and other wlroots compositors
    kde,
    gnome,
    other,     // a Wayland compositor of unknown kind
  };

  Compositor compositor = Compositor::x11;
  bool xwayland = false;  // DISPLAY is set beside WAYLAND_DISPLAY
  QString waylandDisplay;
  QString swaySocket;
  QString hyprlandSignature;

  static DesktopSession detect(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

  bool isWayland() const { return compositor != Compositor::x11; }
  // Compositors with the virtual-keyboard and data-control protocols that
  // wtype and wl-clipboard use.
  bool isWlroots() const {
    return compositor == Compositor::sway || compositor == Compositor::hyprland || compositor == Compositor::wlroots;
  }
  QString name() const;
  // The arguments that put our own windows on XWayland where there is one
  // ("-platform xcb"; Qt would take Wayland whenever WAYLAND_DISPLAY is
  // set), for Qt's argument list alone: programs Zoved starts keep the
  // environment as it was. None when `environment` or `arguments` choose a
  // platform already.
  QStringList qtPlatformArguments(const QProcessEnvironment& environment, const QStringList& arguments) const;
  // One line for the log: the session and the key, insertion and focus
  // paths chosen for it.
  QString description() const;
  // For the permission screens: how text reaches other applications on
  // this session, and what to do where it cannot (`wtypeInstalled`: wtype
  // and wl-copy are on PATH).
  QString insertionPathText(bool wtypeInstalled) const;
  // How the keys reach Zoved on this session, one text per desktop; empty
  // on X11, where Zoved hears them itself.
  QString keyPathText() const;
  // The Settings row with the lines (or steps) that bind Zoved's keys in
  // the desktop, as the texts above name it.
  static inline const QString shortcutLinesTitle = QStringLiteral("Shortcut lines for your desktop");
};
