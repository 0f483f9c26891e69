/*
 * Keeps the window's frame as one line of eight integers in the user defaults. Both setters end in
 * one write, which emits the change signal only when StoredSetting::write returns true.
 */
#include "ui/dashboard/dashboard_settings.h"

#include "core/stored_setting.h"
#include "platform/base/shared_instances.h"
#include "platform/base/user_defaults.h"

#include <QStringList>

namespace {
const QString windowFrameKey = QStringLiteral("NSWindow Frame zoved.dashboard");
}  // namespace

DashboardSettings& DashboardSettings::shared() { return SharedInstances::get<DashboardSettings>(); }

DashboardSettings::DashboardSettings() { StoredSetting::adoptMainThread(this); }

QString DashboardSettings::windowFrameText() const {
  // An absent value and a stored empty text look the same here; hasWindowFrame tells them apart.
  return UserDefaults::standard().string(windowFrameKey).value_or(QString());
}

bool DashboardSettings::hasWindowFrame() const { return UserDefaults::standard().string(windowFrameKey).has_value(); }

void DashboardSettings::setWindowFrameText(const QString& text) {
  if (StoredSetting::write(windowFrameKey, text)) Q_EMIT windowFrameChanged();
}

std::optional<QRect> DashboardSettings::windowFrame() const { return parseFrame(windowFrameText()); }

void DashboardSettings::setWindowFrame(const QRect& frame, const QRect& screen) {
  setWindowFrameText(frameText(frame, screen));
}

QString DashboardSettings::frameText(const QRect& frame, const QRect& screen) {
  // A 1200 by 800 window at 100, 80 on a 1920 by 1080 screen at 0, 0 gives "100 80 1200 800 0 0
  // 1920 1080".
  return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
      .arg(frame.x())
      .arg(frame.y())
      .arg(frame.width())
      .arg(frame.height())
      .arg(screen.x())
      .arg(screen.y())
      .arg(screen.width())
      .arg(screen.height());
}

std::optional<QRect> DashboardSettings::parseFrame(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  // Four numbers are enough, as the screen part is not read back.
  if (parts.size() < 4) return std::nullopt;
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].toInt(&ok);
    if (!ok) return std::nullopt;
  }
  // An empty or negative size is refused, but x and y may be negative, as on a display left of the
  // main one.
  if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return QRect(values[0], values[1], values[2], values[3]);
}
