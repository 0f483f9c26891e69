#include "recognition/model_manager.h"

#include "platform/device_facts.h"
#include "platform/log.h"
#include "platform/user_defaults.h"

QString ModelManager::selectedLanguage() {
  return UserDefaults::standard().string(QStringLiteral("zoved.selectedLanguage")).value_or(QStringLiteral("en"));
}

QString ModelManager::readSelectedPerformanceTier() {
  return UserDefaults::standard().string(QStringLiteral("zoved.performanceTier")).value_or(QStringLiteral("fast"));
}

QString ModelManager::readSelectedModelId() {
  return UserDefaults::standard().string(QStringLiteral("zoved.selectedModel")).value_or(QString());
}

QString ModelManager::detectHardwareProcessorKey() {
  const QString brand = DeviceFacts::processorBrandString().trimmed();
  Log(QStringLiteral("ModelManager")).info(QStringLiteral("Detected CPU: %1").arg(brand));
  return processorKey(brand);
}

QString ModelManager::processorKey(const QString& brandString) {
  const QString s = brandString.toLower();
  if (s.contains(QLatin1String("intel"))) return QStringLiteral("intel");
  if (!s.contains(QLatin1String("apple")) || !s.contains('m')) return QStringLiteral("unknown");
  QString variant;
  if (s.contains(QLatin1String("ultra"))) {
    variant = QStringLiteral("Ultra");
  } else if (s.contains(QLatin1String("max"))) {
    variant = QStringLiteral("Max");
  } else if (s.contains(QLatin1String("pro"))) {
    variant = QStringLiteral("Pro");
  }
  for (const char* generation : {"m5", "m4", "m3", "m2", "m1"}) {
    if (s.contains(QLatin1String(generation))) return QLatin1String(generation) + variant;
  }
  return QStringLiteral("unknown");
}
