// The one place that chooses the session's backends: each interface whose
// backend depends on the kind of session gets it here when first made, so
// no interface includes its own backends.
#include "platform/desktop_session.h"
#include "platform/focused_window.h"
#include "platform/pasteboard.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"
#include "platform/synthetic_keys.h"
#include "platform/wayland/wayland_focus.h"
#include "platform/wayland/wlroots_insertion.h"
#include "platform/x11/qt_pasteboard.h"
#include "platform/x11/x11_focused_window.h"
#include "platform/x11/xtest_synthetic_keys.h"

#include <memory>

std::unique_ptr<Pasteboard> Pasteboard::makeShared() {
  // The compositor does not bridge X11's clipboard to a native window
  // while it has the focus.
  const DesktopSession session = DesktopSession::detect();
  if (session.isWlroots()) return std::make_unique<WlClipboardPasteboard>(session.waylandDisplay);
  return makeQtPasteboard();
}

std::unique_ptr<SyntheticKeys> SyntheticKeys::makeShared() {
  // XTest reaches only XWayland's windows on a Wayland session.
  const DesktopSession session = DesktopSession::detect();
  if (session.isWlroots()) return std::make_unique<WtypeSyntheticKeys>(session.waylandDisplay, session.swaySocket);
  if (session.compositor == DesktopSession::Compositor::kde || session.compositor == DesktopSession::Compositor::gnome) {
    return std::make_unique<RemoteDesktopKeys>(RemoteDesktopSession::shared(), GlobalShortcutsPortal::shared(),
                                               makeXTestSyntheticKeys());
  }
  return makeXTestSyntheticKeys();
}

std::unique_ptr<FocusedWindow> FocusedWindow::makeShared() {
  const DesktopSession session = DesktopSession::detect();
  switch (session.compositor) {
    case DesktopSession::Compositor::x11: return makeX11FocusedWindow();
    case DesktopSession::Compositor::sway:
      if (!session.swaySocket.isEmpty()) return std::make_unique<SwayFocusedWindow>(session.swaySocket);
      break;
    case DesktopSession::Compositor::hyprland: return std::make_unique<HyprlandFocusedWindow>();
    default: break;
  }
  // X11's active window may be an XWayland window that lost the focus to a
  // native one long ago.
  return std::make_unique<UnknownFocusedWindow>();
}
