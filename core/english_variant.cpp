/*
 * Resolves which English spelling applies: a stored id wins, and "auto" falls through to the
 * system territory and then to the region set. select() stores a choice, then logs and reports the
 * id it resolves to and queues a configuration refresh.
 */
#include "core/english_variant.h"

#include "core/event_type.h"
#include "core/telemetry.h"
#include "core/remote_config.h"
#include "platform/base/log.h"
#include "platform/base/main_queue.h"
#include "core/core_settings.h"

#include <QLocale>

namespace EnglishVariant {

QString selectedId() { return CoreSettings::shared().englishVariantOrAuto(); }

QString effectiveId() {
  const QString selected = selectedId();
  return selected == autoId ? autoDetectedId() : selected;
}

QString autoDetectedId() {
  // The territory code is empty for locales without a region (such as C).
  return autoDetectedId(QLocale::territoryToCode(QLocale::system().territory()));
}

QString autoDetectedId(const QString& regionCode) {
  // The match is exact on upper-case codes: "GB" gives "british", while "US", "CA" and "gb" give
  // "american".
  return britishSpellingRegions().contains(regionCode) ? QStringLiteral("british") : QStringLiteral("american");
}

const QSet<QString>& britishSpellingRegions() {
  static const QSet<QString> regions{
      QStringLiteral("GB"), QStringLiteral("AU"), QStringLiteral("NZ"), QStringLiteral("IE"), QStringLiteral("IN"),
      QStringLiteral("ZA"), QStringLiteral("SG"), QStringLiteral("MY"), QStringLiteral("HK"), QStringLiteral("NG"),
      QStringLiteral("KE"), QStringLiteral("PK"), QStringLiteral("LK"), QStringLiteral("GH"),
  };
  return regions;
}

// With no remote variants the list holds the automatic entry alone.
QList<SpellingVariantOption> pickerOptions() {
  QList<SpellingVariantOption> options{{autoId, autoLabel}};
  options.append(RemoteConfig::shared().smartFormattingPrompts().spellingVariants);
  return options;
}

void select(const QString& id) {
  CoreSettings::shared().setEnglishVariant(id);
  // Read after the store, because effectiveId() looks at the saved setting: with a system region
  // of GB, selecting "auto" reports pref=auto and effective=british.
  const QString effective = effectiveId();
  Log(QStringLiteral("EnglishVariant"))
      .notice(QStringLiteral("English spelling variant selected: pref=%1 effective=%2").arg(id, effective));
  Telemetry::trackEvent(EventType::englishVariantSelected,
                                          {{"pref", id}, {"effective", effective}});
  MainQueue::async([] { RemoteConfig::shared().refresh(); });
}

}  // namespace EnglishVariant
