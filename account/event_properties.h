#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// Property maps for events and bodies built in coroutines: GCC 12 cannot keep
// braced initialiser lists across a coroutine's suspension points.
namespace EventProperties {

inline QVariantMap props(const QString& key, const QVariant& value) {
  QVariantMap map;
  map.insert(key, value);
  return map;
}

inline QVariantMap props(const QString& key1, const QVariant& value1, const QString& key2, const QVariant& value2) {
  QVariantMap map = props(key1, value1);
  map.insert(key2, value2);
  return map;
}

}  // namespace EventProperties
