#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The speech engine's user-defaults keys: the chosen model and performance
// tier, the cloud engine's two switches, the dictionary's hot words and the
// cached model catalogue. The dictation language, which the formatting rules
// read too, is CoreSettings'. The accessors are static and read the user
// defaults at every call, from any thread; the setters announce changes
// through `shared()`.
class RecognitionSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString selectedModel READ selectedModelOrEmpty NOTIFY selectedModelChanged)
  Q_PROPERTY(QString performanceTier READ performanceTierOrEmpty NOTIFY performanceTierChanged)
  Q_PROPERTY(bool cloudWhisperEnabled READ cloudWhisperEnabled WRITE setCloudWhisperEnabled NOTIFY
                 cloudWhisperEnabledChanged)
  Q_PROPERTY(bool hasChosenEngine READ hasChosenEngine WRITE setHasChosenEngine NOTIFY hasChosenEngineChanged)

 public:
  RecognitionSettings();
  static RecognitionSettings& shared();

  // The stored model id; none when unset.
  static std::optional<QString> selectedModel();
  static QString selectedModelOrEmpty() { return selectedModel().value_or(QString()); }
  static void setSelectedModel(const QString& modelId);

  // The stored tier id; none when unset.
  static std::optional<QString> performanceTier();
  static QString performanceTierOrEmpty() { return performanceTier().value_or(QString()); }
  static void setPerformanceTier(const QString& tier);

  // The cloud engine's switches, false when unset. Setting either announces
  // appSettingsDidChange, changed or not.
  static bool cloudWhisperEnabled();
  static void setCloudWhisperEnabled(bool on);
  static bool hasChosenEngine();
  static void setHasChosenEngine(bool chosen);

  // The dictionary words as one comma-separated text; none when unset.
  static std::optional<QString> hotwords();
  // Stored as given (the custom-words dialog keeps the user's text).
  static void setHotwords(const QString& words);

  // The last accepted model catalogue, as received.
  static std::optional<QByteArray> modelConfigCache();
  static void setModelConfigCache(const QByteArray& body);
  static void clearModelConfigCache();

 Q_SIGNALS:
  void selectedModelChanged();
  void performanceTierChanged();
  void cloudWhisperEnabledChanged();
  void hasChosenEngineChanged();
  void modelConfigCacheChanged();
  void hotwordsChanged();
};
