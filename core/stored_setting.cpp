/*
 * Looks at the stored value before changing it, so the result tells the caller whether anything
 * changed.
 */
#include "core/stored_setting.h"

#include "platform/base/user_defaults.h"

#include <QCoreApplication>
#include <QThread>

namespace StoredSetting {

bool write(const QString& key, const QVariant& value) {
  UserDefaults& defaults = UserDefaults::standard();
  const QVariant stored = defaults.object(key);
  // QVariant's == can match across number types, such as int 1 and double 1.0.
  if (stored.isValid() && stored.typeId() == value.typeId() && stored == value) return false;
  defaults.set(key, value);
  return true;
}

bool remove(const QString& key) {
  UserDefaults& defaults = UserDefaults::standard();
  if (!defaults.contains(key)) return false;
  defaults.remove(key);
  return true;
}

void adoptMainThread(QObject* settings) {
  // moveToThread() must be called on the thread the object currently lives in.
  if (QCoreApplication* app = QCoreApplication::instance(); app && settings->thread() != app->thread()) {
    settings->moveToThread(app->thread());
  }
}

}  // namespace StoredSetting
