#include "platform/x11/compositor.h"

#include "platform/x11/x11_display.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>

bool desktopCompositorRunning() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  const X11Display display;
  if (!display) return true;
  const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display.get()));
  const Atom selection = XInternAtom(display.get(), name.constData(), False);
  return XGetSelectionOwner(display.get(), selection) != None;
}
