/*
 * Keeps one light or dark value from two sources: the desktop portal's setting and the application
 * palette. The constructor takes the palette's answer at once, then subscribes to changes and
 * sends an asynchronous read. Read replies and change signals both end in applyPreference, palette
 * events go straight to update, and update alone decides which source wins and whether listeners
 * hear of it. Settling is separate: it marks that the first read is over, whether or not it gave a
 * preference.
 */
#include "platform/portal/color_scheme.h"

#include "platform/base/log.h"
#include "platform/base/shared_instances.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kCallTimeoutMs = 3000;

const Log& logger() {
  static const Log log(QStringLiteral("color-scheme"));
  return log;
}

// The value arrives as a variant, and from the older Read method as a
// variant inside a variant.
std::optional<uint> unwrapUint(QVariant value) {
  // A ReadOne reply of 1 is unwrapped once, a Read reply twice, and the next pass meets a plain
  // number and stops. The bound ends the loop on deeper nesting, where the conversion below then
  // gives none.
  for (int depth = 0; depth < 3; ++depth) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
      value = value.value<QDBusVariant>().variant();
    } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
      QDBusVariant inner;
      value.value<QDBusArgument>() >> inner;
      value = inner.variant();
    } else {
      break;
    }
  }
  bool ok = false;
  const uint number = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return number;
}

ColorScheme::Preference toPreference(std::optional<uint> value) {
  // An empty optional equals neither number, so an unreadable value, 0 and numbers such as 7 all
  // leave the choice to the palette.
  if (value == 1u) return ColorScheme::Preference::Dark;
  if (value == 2u) return ColorScheme::Preference::Light;
  return ColorScheme::Preference::NoPreference;
}

}  // namespace

ColorScheme& ColorScheme::shared() { return SharedInstances::get<ColorScheme>(); }

ColorScheme::ColorScheme() {
  // Set directly, not through update(), so that scheme() has an answer before the portal replies
  // and no signal is sent during construction.
  scheme_ = paletteScheme();
  // Palette changes reach the application object as events; its filter sees
  // every event, and this one looks only at their type.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    logger().info(QStringLiteral("no session bus; following the palette"));
    // settled() is not emitted on this path, so a user of the class has to check isSettled()
    // before waiting for the signal.
    settled_ = true;
    return;
  }
  // Subscribed before the read is sent, so a change made while the read is under way is not
  // missed.
  bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
              SLOT(onSettingChanged(QDBusMessage)));
  read(true);
}

ColorScheme::~ColorScheme() {
  QDBusConnection::sessionBus().disconnect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                           SLOT(onSettingChanged(QDBusMessage)));
}

ColorScheme::Scheme ColorScheme::paletteScheme() {
  // A process without a GUI application has no palette to ask and counts as light.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return Scheme::Light;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? Scheme::Dark : Scheme::Light;
}

void ColorScheme::read(bool readOne) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
  call << kNamespace << kKey;
  // The watcher is a child of this object, so a reply that comes after its destruction calls
  // nothing.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, readOne](QDBusPendingCallWatcher* w) { onReadFinished(w, readOne); });
}

void ColorScheme::onReadFinished(QDBusPendingCallWatcher* watcher, bool readOne) {
  watcher->deleteLater();
  QDBusPendingReply<QDBusVariant> reply = *watcher;
  if (reply.isError()) {
    const QString error = reply.error().name();
    // Portals before version 2 have only Read.
    if (readOne && error == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")) {
      // The second attempt passes false, so the same error from it falls through to settle()
      // instead of asking again.
      read(false);
      return;
    }
    logger().info(QStringLiteral("no colour scheme from the desktop portal (%1); following the palette").arg(error));
    settle();
    return;
  }
  // Applied before settling, so whoever hears settled() already reads the final scheme.
  applyPreference(toPreference(unwrapUint(QVariant::fromValue(reply.value()))));
  settle();
}

void ColorScheme::onSettingChanged(const QDBusMessage& message) {
  const QList<QVariant> arguments = message.arguments();
  // The signal reports every portal setting as namespace, key and value; the others are dropped
  // here.
  if (arguments.size() != 3 || arguments[0].toString() != kNamespace || arguments[1].toString() != kKey) return;
  applyPreference(toPreference(unwrapUint(arguments[2])));
}

void ColorScheme::applyPreference(Preference preference) {
  portalPreference_ = preference;
  update();
}

void ColorScheme::update() {
  // The palette is only the default: with a dark palette and a portal preference of Light, next
  // ends as Light. A change that leaves the result the same sends no signal.
  Scheme next = paletteScheme();
  if (portalPreference_ == Preference::Dark) next = Scheme::Dark;
  if (portalPreference_ == Preference::Light) next = Scheme::Light;
  if (next == scheme_) return;
  scheme_ = next;
  Q_EMIT schemeChanged();
}

void ColorScheme::settle() {
  if (settled_) return;
  settled_ = true;
  Q_EMIT settled();
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event) {
  // The type is compared first because this runs for every event in the application. The event is
  // only observed and still goes on to its receiver.
  if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) update();
  return QObject::eventFilter(watched, event);
}
