/*
 * Picks the speech model and translates model ids into names, files and sizes. An id is "en-" or
 * "multi-" plus a size key; the language gives the prefix, and the processor class and performance
 * tier give the size key. Choices are kept in CoreSettings and RecognitionSettings, and the
 * catalogue is read from ModelConfigStore again on use, so a refreshed one takes effect on the
 * next call. The setters store first and then post the settings notification. The last part orders
 * the languages for display, using time-zone hints.
 */
#include "recognition/model_manager.h"

#include "core/notification_names.h"
#include "platform/desktop/device_facts.h"
#include "platform/base/log.h"
#include "platform/base/notification_center.h"
#include "platform/base/shared_instances.h"
#include "core/core_settings.h"
#include "recognition/model_config_store.h"
#include "recognition/recognition_settings.h"

#include <QCollator>
#include <QTimeZone>

#include <algorithm>

namespace {

const Log& modelManagerLog() {
  static const Log l(QStringLiteral("ModelManager"));
  return l;
}

// Last resort for processorMapping(). The resource catalogue is decoded without the isUsable()
// check, so it may lack both the default and "unknown". Being static, it can be pointed to without
// a lifetime concern.
const ModelConfig::ProcessorConfig& safeFallbackProcessor() {
  static const ModelConfig::ProcessorConfig p{QStringLiteral("Unknown"), QStringLiteral("N/A"), QStringLiteral("N/A"),
                                              QStringLiteral("Varies"),  QStringLiteral("small-q8"), QStringLiteral("small-q8"),
                                              std::nullopt};
  return p;
}

// "multi-small-q8" and "en-small-q8" both give "small-q8". Anything without the "multi-" prefix
// loses its first three characters, so ids must carry one of the two prefixes.
QString sizeKeyOf(const QString& modelId) {
  return modelId.startsWith(QLatin1String("multi-")) ? modelId.mid(6) : modelId.mid(3);
}

// Also lowers the rest of each word: "very FAST" becomes "Very Fast". Empty words from repeated
// spaces are kept, so join() restores the spacing.
QString capitalized(const QString& text) {
  QStringList words = text.split(QLatin1Char(' '));
  for (QString& w : words) {
    if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
  }
  return words.join(QLatin1Char(' '));
}

void postSettingsChanged() { NotificationCenter::defaultCenter().post(NotificationName::appSettingsDidChange); }

}  // namespace

ModelManager::ModelManager() { modelManagerLog().debug(QStringLiteral("ModelManager initialized")); }

ModelManager::~ModelManager() = default;

ModelManager& ModelManager::shared() { return SharedInstances::get<ModelManager>(); }

// Returns a copy. Methods that keep iterators or pointers into the catalogue first store it in a
// local, which must live as long as they do.
ModelConfig ModelManager::config() { return ModelConfigStore::shared().current(); }

// The user's stored choice wins, then the catalogue's default, then "en".
QString ModelManager::selectedLanguage() {
  if (std::optional<QString> stored = CoreSettings::shared().selectedLanguage()) return *stored;
  return config().defaultLanguage.value_or(QStringLiteral("en"));
}

QString ModelManager::readSelectedPerformanceTier() {
  return RecognitionSettings::performanceTier().value_or(tierFast);
}

QString ModelManager::readSelectedModelId() {
  if (std::optional<QString> stored = RecognitionSettings::selectedModel()) return *stored;
  return config().defaults.fallbackModel;
}

const std::vector<std::pair<QString, QString>>& ModelManager::allTiers() {
  static const std::vector<std::pair<QString, QString>> tiers = {
      {QStringLiteral("fast"), QStringLiteral("Recommended - Fast & Accurate")},
      {QStringLiteral("advanced"), QStringLiteral("Advanced - Most Accurate")},
  };
  return tiers;
}

// A tier that is not in the list still gets a label: "turbo" is shown as "Turbo".
QString ModelManager::tierDisplayName(const QString& tier) {
  for (const auto& [id, name] : allTiers()) {
    if (id == tier) return name;
  }
  return capitalized(tier);
}

// Stores before posting, so an observer that reads the setting in response finds the new id.
void ModelManager::setSelectedModelId(const QString& modelId) {
  RecognitionSettings::setSelectedModel(modelId);
  modelManagerLog().info(QStringLiteral("Selected model: %1").arg(modelId));
  postSettingsChanged();
}

// Observers are notified twice: here after the language is stored, while the stored model is still
// the previous one, and again from setSelectedModelId().
void ModelManager::setLanguageAndModel(const QString& languageCode) {
  CoreSettings::shared().setSelectedLanguage(languageCode);
  modelManagerLog().info(QStringLiteral("Selected language: %1").arg(languageCode));
  postSettingsChanged();
  const QString modelId = modelIdForLanguage(languageCode, detectHardwareProcessorKey(), readSelectedPerformanceTier());
  setSelectedModelId(modelId);
  modelManagerLog().info(QStringLiteral("Language set to %1, model set to %2").arg(languageCode, modelId));
}

void ModelManager::setPerformanceTierAndUpdateModel(const QString& tier) {
  RecognitionSettings::setPerformanceTier(tier);
  modelManagerLog().info(QStringLiteral("Selected performance tier: %1").arg(tier));
  postSettingsChanged();
  // Uses the tier just passed in together with the stored language, the counterpart of
  // setLanguageAndModel(), which reads the stored tier.
  const QString modelId = modelIdForLanguage(selectedLanguage(), detectHardwareProcessorKey(), tier);
  setSelectedModelId(modelId);
  modelManagerLog().info(QStringLiteral("Performance tier set to %1, model set to %2").arg(tier, modelId));
}

QString ModelManager::detectHardwareProcessorKey() {
  const QString brand = DeviceFacts::processorBrandString().trimmed();
  modelManagerLog().info(QStringLiteral("Detected CPU: %1").arg(brand));
  return processorKey(brand);
}

// Maps a brand string to a catalogue key: "Apple M2 Max" gives "m2Max", "Apple M1" gives "m1". The
// catalogue lookup is case-sensitive, so the lower-case generation and capitalised variant must
// match its spelling.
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
  // A generation missing from this list yields "unknown", even if the catalogue has an entry for
  // it.
  for (const char* generation : {"m5", "m4", "m3", "m2", "m1"}) {
    if (s.contains(QLatin1String(generation))) return QLatin1String(generation) + variant;
  }
  return QStringLiteral("unknown");
}

// The result carries the requested key even when the data comes from a fallback entry. If "m5" is
// not in the catalogue and the default is "m1", processorKey is "m5" and the sizes are those of
// "m1".
ProcessorModelMapping ModelManager::processorMapping(const QString& key) {
  const ModelConfig c = config();
  const ModelConfig::ProcessorConfig* entry = nullptr;
  for (const QString& k : {key, c.defaultProcessor, QStringLiteral("unknown")}) {
    if (auto it = c.processors.find(k); it != c.processors.end()) {
      entry = &it->second;
      break;
    }
  }
  if (entry == nullptr) entry = &safeFallbackProcessor();
  // Decoding does not compare size keys with modelSizes, so a processor may name a missing one;
  // that yields 200 here instead of an error.
  auto sizeMB = [&](const QString& sizeKey) -> qint64 {
    auto it = c.modelSizes.find(sizeKey);
    return it == c.modelSizes.end() ? 200 : it->second.downloadSizeMB;
  };
  return {key,          entry->displayName,    entry->fast, entry->advanced, sizeMB(entry->fast), sizeMB(entry->advanced),
          entry->recommend};
}

// The comparison ignores case, so "cloudOnly" and "CLOUDONLY" are the same. A missing value means
// cloud without a message, while an unknown one means cloud with an error in the log.
ModelManager::EngineRecommendation ModelManager::engineRecommendation(const QString& key) {
  const std::optional<QString> recommend = processorMapping(key).recommend;
  if (!recommend) return EngineRecommendation::cloud;
  const QString value = recommend->toLower();
  if (value == QLatin1String("local")) return EngineRecommendation::local;
  if (value == QLatin1String("cloudonly")) return EngineRecommendation::cloudOnly;
  if (value == QLatin1String("cloud")) return EngineRecommendation::cloud;
  modelManagerLog().error(QString::fromUtf8("Unrecognized recommend value %1 for chip %2 — defaulting to Cloud").arg(value, key));
  return EngineRecommendation::cloud;
}

bool ModelManager::recommendedEngineIsLocal(const QString& key) {
  return engineRecommendation(key) == EngineRecommendation::local;
}

// Broader than recommendedEngineIsLocal(): a plain cloud recommendation still leaves the local
// engine available, and only cloudOnly rules it out.
bool ModelManager::localEngineAvailable(const QString& key) {
  return engineRecommendation(key) != EngineRecommendation::cloudOnly;
}

QString ModelManager::modelIdForLanguage(const QString& languageCode, const QString& key, const QString& tier) {
  const ProcessorModelMapping mapping = processorMapping(key);
  const QString prefix = isEnglish(languageCode) ? QStringLiteral("en-") : QStringLiteral("multi-");
  // Only an exact match with tierFast picks the fast size; any other tier string gets the advanced
  // one. With the built-in catalogue both are "small-q8", so a language that is not English gets
  // "multi-small-q8".
  return prefix + (tier == tierFast ? mapping.fastSizeKey : mapping.advancedSizeKey);
}

QString ModelManager::modelIdForLanguage(const QString& languageCode, const QString& key) {
  return modelIdForLanguage(languageCode, key, readSelectedPerformanceTier());
}

// Ignores the stored tier and answers for the fast one.
QString ModelManager::currentFastModelId() {
  return modelIdForLanguage(selectedLanguage(), detectHardwareProcessorKey(), tierFast);
}

// The model alone decides: a multilingual one detects the language by itself ("auto"), any other
// is held to "en".
QString ModelManager::whisperLanguageCode(const QString& /*languageCode*/, const QString& modelId) {
  return modelId.startsWith(QLatin1String("multi")) ? QStringLiteral("auto") : QStringLiteral("en");
}

QString ModelManager::modelId(bool multilingual, const QString& sizeKey) {
  return (multilingual ? QStringLiteral("multi-") : QStringLiteral("en-")) + sizeKey;
}

// With the built-in catalogue "multi-small-q8" reads "Multilingual Small (Q8)". An id whose size
// key is unknown is returned unchanged, as "en-small" is there.
QString ModelManager::displayName(const QString& modelId) {
  const ModelConfig c = config();
  const auto it = c.modelSizes.find(sizeKeyOf(modelId));
  if (it == c.modelSizes.end()) return modelId;
  const bool multilingual = modelId.startsWith(QLatin1String("multi-"));
  return (multilingual ? QStringLiteral("Multilingual ") : QStringLiteral("English ")) + it->second.displayName;
}

QString ModelManager::filename(const QString& modelId) {
  const ModelConfig c = config();
  // Legacy ids are looked up whole and before the prefix is stripped, because "en-small" would
  // become "small", which need not be a size key.
  if (auto it = c.legacyModels.find(modelId); it != c.legacyModels.end()) return it->second.filename;
  const QString sizeKey = sizeKeyOf(modelId);
  if (auto it = c.modelSizes.find(sizeKey); it != c.modelSizes.end()) {
    return modelId.startsWith(QLatin1String("multi-")) ? it->second.filenameMulti : it->second.filenameEn;
  }
  modelManagerLog().error(QString::fromUtf8("filename(for:) — no size mapping for model '%1' (sizeKey '%2'); falling back to "
                                "bundled model. Backend likely removed a model-size key (additive-only violation).")
                  .arg(modelId, sizeKey));
  // A stored id can outlive its catalogue entry, since a fetch may replace the catalogue; the
  // bundled file name keeps the result usable.
  return c.defaults.bundledModelFilename;
}

qint64 ModelManager::downloadSizeMB(const QString& modelId) {
  const ModelConfig c = config();
  // Same lookup order as filename(), so size and file come from the same entry.
  if (auto it = c.legacyModels.find(modelId); it != c.legacyModels.end()) return it->second.downloadSizeMB;
  if (auto it = c.modelSizes.find(sizeKeyOf(modelId)); it != c.modelSizes.end()) return it->second.downloadSizeMB;
  return 200;
}

QString ModelManager::languageName(const QString& languageCode) {
  const ModelConfig c = config();
  if (c.languages) {
    if (auto it = c.languages->find(languageCode); it != c.languages->end()) return it->second.name;
  }
  // Without a catalogue entry the code itself is shown, "de" as "De".
  return capitalized(languageCode);
}

QStringList ModelManager::languageCodesForCurrentTimezone() {
  return languageCodesForTimezone(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

// Tries an exact zone, then a hint from the same region, then a hint whose key begins with the
// zone's first part. No match gives an empty list, which leaves sortedLanguages() without a hinted
// group.
QStringList ModelManager::languageCodesForTimezone(const QString& zoneId) {
  const ModelConfig c = config();
  if (!c.timezoneLanguageHints) return {};
  const auto& hints = *c.timezoneLanguageHints;
  if (auto it = hints.find(zoneId); it != hints.end()) return it->second;
  // The map iterates in key order, so the first matching key wins: with hints for "America/Bogota"
  // and "America/New_York", the zone "America/Lima" gets those of Bogota.
  for (const auto& [key, codes] : hints) {
    // Underscores count as separators too, so "America_New_York" and "America/New_York" both
    // reduce to "America".
    const QString first = QString(key).replace(QLatin1Char('_'), QLatin1Char('/')).section(QLatin1Char('/'), 0, 0);
    if (zoneId.startsWith(first)) return codes;
  }
  const QString zoneFirst = zoneId.section(QLatin1Char('/'), 0, 0);
  for (const auto& [key, codes] : hints) {
    if (key.startsWith(zoneFirst)) return codes;
  }
  return {};
}

std::vector<LanguageEntry> ModelManager::sortedLanguages() { return sortedLanguages(languageCodesForCurrentTimezone()); }

// English comes first, then the hinted languages in hint order, then the rest by name. With hints
// "fr", "de" the list begins en, fr, de, as far as the catalogue has them.
std::vector<LanguageEntry> ModelManager::sortedLanguages(const QStringList& hinted) {
  const ModelConfig c = config();
  if (!c.languages) return {{QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English")}};
  std::vector<LanguageEntry> entries;
  for (const auto& [code, lang] : *c.languages) entries.push_back({code, lang.name, lang.nativeName});
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The comparator must stay a strict ordering, so each rule decides only when the two sides
  // differ and otherwise passes to the next. Being stable, the sort leaves entries with equal
  // names in code order.
  std::stable_sort(entries.begin(), entries.end(), [&](const LanguageEntry& a, const LanguageEntry& b) {
    const bool aEn = a.id == QLatin1String("en");
    const bool bEn = b.id == QLatin1String("en");
    if (aEn != bEn) return aEn;
    // indexOf() gives -1 for a language without a hint and the first position for a repeated one.
    const qsizetype ai = hinted.indexOf(a.id);
    const qsizetype bi = hinted.indexOf(b.id);
    if ((ai >= 0) != (bi >= 0)) return ai >= 0;
    if (ai >= 0 && bi >= 0 && ai != bi) return ai < bi;
    return collator.compare(a.name, b.name) < 0;
  });
  return entries;
}
