/*
 * Starts GNOME's settings program detached, with the panel name as its only argument.
 */
#include "platform/desktop_settings.h"

#include <QProcess>

namespace DesktopSettings {

bool openPanel(const QString& panel) {
  return QProcess::startDetached(QStringLiteral("gnome-control-center"), {panel});
}

}  // namespace DesktopSettings
