/*
 * Turns catalogue JSON into a ModelConfig, or supplies the one compiled into the program. The
 * small readers check that a key is present and has the right type, and throw DecodeError with a
 * dotted path when it does not. decode() walks the sections with them and catches that exception
 * at its edge, so callers see an empty optional and a message. References between sections are not
 * compared here; ModelConfigStore::isUsable() checks the processor ones, and ModelManager has
 * fallbacks for missing size keys.
 */
#include "recognition/model_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <stdexcept>

// builtIn() reads this global, so it must not be called while globals of other source files are
// still being constructed.
const QString ModelConfig::defaultModelBaseUrl = QStringLiteral("https://models.zoved-deployment.invalid/models/");

namespace {

// The one type decode() catches; other exceptions, such as std::bad_alloc, pass through to the
// caller.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn, it lets the readers below go straight on to the conversion after a failed check.
[[noreturn]] void fail(const QString& what) { throw DecodeError(what.toStdString()); }

// Rejects only an absent key. A key that is present with null gets through and is refused by the
// caller's type test, so the two cases give different messages.
QJsonValue member(const QJsonObject& o, const QString& key, const QString& path) {
  if (!o.contains(key)) fail(QStringLiteral("missing key %1.%2").arg(path, key));
  return o.value(key);
}

QString requiredString(const QJsonObject& o, const QString& key, const QString& path) {
  const QJsonValue v = member(o, key, path);
  if (!v.isString()) fail(QStringLiteral("%1.%2 is not a string").arg(path, key));
  return v.toString();
}

// value() yields Undefined for an absent key, which is treated like null. A wrong type still
// rejects the document: a "recommend" of 5 fails, it is not ignored.
std::optional<QString> optionalString(const QJsonObject& o, const QString& key, const QString& path) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) fail(QStringLiteral("%1.%2 is not a string").arg(path, key));
  return v.toString();
}

// JSON numbers arrive as doubles, so 256.0 is accepted and 256.5 is not. The 9.0e15 bound lies
// below 2^53, which keeps accepted values exact and the cast within qint64. Negative whole numbers
// pass.
qint64 requiredInteger(const QJsonObject& o, const QString& key, const QString& path) {
  const QJsonValue v = member(o, key, path);
  const double d = v.toDouble();
  if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9.0e15) {
    fail(QStringLiteral("%1.%2 is not an integer").arg(path, key));
  }
  return static_cast<qint64>(d);
}

QJsonObject requiredObject(const QJsonObject& o, const QString& key, const QString& path) {
  const QJsonValue v = member(o, key, path);
  if (!v.isObject()) fail(QStringLiteral("%1.%2 is not an object").arg(path, key));
  return v.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject& o, const QString& key, const QString& path) {
  const QJsonValue v = o.value(key);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isObject()) fail(QStringLiteral("%1.%2 is not an object").arg(path, key));
  return v.toObject();
}

// For values met while iterating, where the key is known to exist and `path` already names the
// entry.
QJsonObject asObject(const QJsonValue& v, const QString& path) {
  if (!v.isObject()) fail(QStringLiteral("%1 is not an object").arg(path));
  return v.toObject();
}

}  // namespace

std::optional<ModelConfig> ModelConfig::decode(const QByteArray& json, QString* error) {
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  // The second test catches valid JSON whose top level is not an object, such as [].
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    if (error) *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not an object");
    return std::nullopt;
  }
  const QJsonObject root = doc.object();
  // The catalogue is filled in a local, so a failure halfway leaves the caller with nothing
  // partial. Keys that are not asked for are ignored.
  try {
    ModelConfig c;
    const QString r = QStringLiteral("root");
    c.version = requiredString(root, QStringLiteral("version"), r);
    c.defaultProcessor = requiredString(root, QStringLiteral("defaultProcessor"), r);
    c.defaultLanguage = optionalString(root, QStringLiteral("defaultLanguage"), r);
    // Absent and empty stay distinct: without "languages" the optional is empty and
    // ModelManager::sortedLanguages() offers English, while {} gives an empty map and an empty
    // list.
    if (auto langs = optionalObject(root, QStringLiteral("languages"), r)) {
      std::map<QString, LanguageConfig> out;
      for (auto it = langs->begin(); it != langs->end(); ++it) {
        const QString p = QStringLiteral("languages.") + it.key();
        const QJsonObject o = asObject(it.value(), p);
        out[it.key()] = {requiredString(o, QStringLiteral("name"), p), requiredString(o, QStringLiteral("nativeName"), p)};
      }
      c.languages = std::move(out);
    }
    if (auto hints = optionalObject(root, QStringLiteral("timezoneLanguageHints"), r)) {
      std::map<QString, QStringList> out;
      for (auto it = hints->begin(); it != hints->end(); ++it) {
        // toArray() turns any other type into an empty array, so without this test a wrong type
        // would pass as "no codes".
        if (!it.value().isArray()) fail(QStringLiteral("timezoneLanguageHints.%1 is not an array").arg(it.key()));
        QStringList codes;
        for (const QJsonValue& v : it.value().toArray()) {
          if (!v.isString()) fail(QStringLiteral("timezoneLanguageHints.%1 holds a non-string").arg(it.key()));
          codes.append(v.toString());
        }
        out[it.key()] = codes;
      }
      c.timezoneLanguageHints = std::move(out);
    }
    const QJsonObject sizes = requiredObject(root, QStringLiteral("modelSizes"), r);
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      const QString p = QStringLiteral("modelSizes.") + it.key();
      const QJsonObject o = asObject(it.value(), p);
      // The values are matched to the struct's fields by position. Several are QStrings, so a
      // changed order would still compile and silently swap them. Braced lists evaluate left to
      // right, so the first bad key is the one reported.
      c.modelSizes[it.key()] = {requiredString(o, QStringLiteral("displayName"), p),
                                requiredInteger(o, QStringLiteral("downloadSizeMB"), p),
                                requiredString(o, QStringLiteral("filenameEn"), p),
                                requiredString(o, QStringLiteral("filenameMulti"), p)};
    }
    const QJsonObject processors = requiredObject(root, QStringLiteral("processors"), r);
    for (auto it = processors.begin(); it != processors.end(); ++it) {
      const QString p = QStringLiteral("processors.") + it.key();
      const QJsonObject o = asObject(it.value(), p);
      ProcessorConfig pc;
      pc.displayName = requiredString(o, QStringLiteral("displayName"), p);
      pc.bandwidth = requiredString(o, QStringLiteral("bandwidth"), p);
      pc.maxConfigurableMemory = requiredString(o, QStringLiteral("maxConfigurableMemory"), p);
      pc.latencyExpectation = requiredString(o, QStringLiteral("latencyExpectation"), p);
      // "fast" and "advanced" hold keys of modelSizes, without a language prefix.
      pc.fast = requiredString(o, QStringLiteral("fast"), p);
      pc.advanced = requiredString(o, QStringLiteral("advanced"), p);
      pc.recommend = optionalString(o, QStringLiteral("recommend"), p);
      c.processors[it.key()] = std::move(pc);
    }
    const QJsonObject legacy = requiredObject(root, QStringLiteral("legacyModels"), r);
    for (auto it = legacy.begin(); it != legacy.end(); ++it) {
      const QString p = QStringLiteral("legacyModels.") + it.key();
      const QJsonObject o = asObject(it.value(), p);
      // Keyed by the whole model id, such as "en-small", unlike modelSizes, whose keys leave out
      // the "en-" or "multi-" prefix.
      c.legacyModels[it.key()] = {requiredString(o, QStringLiteral("filename"), p),
                                  requiredInteger(o, QStringLiteral("downloadSizeMB"), p)};
    }
    const QJsonObject d = requiredObject(root, QStringLiteral("defaults"), r);
    const QString p = QStringLiteral("defaults");
    c.defaults = {requiredString(d, QStringLiteral("fallbackModel"), p), requiredString(d, QStringLiteral("bundledModel"), p),
                  requiredString(d, QStringLiteral("bundledModelFilename"), p),
                  requiredString(d, QStringLiteral("modelBaseUrl"), p)};
    return c;
  } catch (const DecodeError& e) {
    if (error) *error = QString::fromStdString(e.what());
    return std::nullopt;
  }
}

// Must satisfy ModelConfigStore::isUsable(), which it does by having "unknown" as both its
// processor and its default. An English model id for it is "en-" plus "small-q8", which resolves
// to ggml-small.en-q8_0.bin.
ModelConfig ModelConfig::builtIn() {
  ModelConfig c;
  c.version = QStringLiteral("fallback");
  c.defaultProcessor = QStringLiteral("unknown");
  c.defaultLanguage = QStringLiteral("en");
  c.languages = std::map<QString, LanguageConfig>{{QStringLiteral("en"), {QStringLiteral("English"), QStringLiteral("English")}}};
  c.modelSizes[QStringLiteral("small-q8")] = {QStringLiteral("Small (Q8)"), 256, QStringLiteral("ggml-small.en-q8_0.bin"),
                                              QStringLiteral("ggml-small-q8_0.bin")};
  c.processors[QStringLiteral("unknown")] = {QStringLiteral("Unknown"), QStringLiteral("N/A"), QStringLiteral("N/A"),
                                             QStringLiteral("Varies"),  QStringLiteral("small-q8"), QStringLiteral("small-q8"),
                                             std::nullopt};
  // The fallback id "en-small" resolves only through this entry: stripped of its prefix it is
  // "small", which is not a key of modelSizes.
  c.legacyModels[QStringLiteral("en-small")] = {QStringLiteral("ggml-small.en-q8_0.bin"), 75};
  c.defaults = {QStringLiteral("en-small"), QStringLiteral("en-small"), QStringLiteral("ggml-small.en-q8_0.bin"),
                defaultModelBaseUrl};
  return c;
}
