#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

// The dictionary's own stored values: the word list as a JSON array and
// whether the product name was put into it once. The hot-word text that
// recognition reads is RecognitionSettings'. The accessors are static and
// read the user defaults at every call, from any thread; the setters
// announce changes through `shared()`.
class DictionarySettings : public QObject {
  Q_OBJECT

 public:
  DictionarySettings();
  static DictionarySettings& shared();

  // The stored list as JSON; none when unset or not stored as data.
  static std::optional<QByteArray> meta();
  static void setMeta(const QByteArray& json);

  // False unless stored true.
  static bool defaultsSeeded();
  static void setDefaultsSeeded(bool seeded);

 Q_SIGNALS:
  void metaChanged();
  void defaultsSeededChanged();
};
