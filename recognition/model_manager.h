#pragma once

#include <QString>

// The user's speech-model selection as stored in user defaults, and the
// processor class that steers the model choice.
class ModelManager {
 public:
  // "zoved.selectedLanguage", "en" when unset.
  static QString selectedLanguage();
  // "zoved.performanceTier", "fast" when unset.
  static QString readSelectedPerformanceTier();
  // "zoved.selectedModel"; empty until a model is chosen (the catalogue's
  // fallback model is used once the catalogue exists).
  static QString readSelectedModelId();
  // A short key for this machine's processor family, from its brand string.
  static QString detectHardwareProcessorKey();
  static QString processorKey(const QString& brandString);
};
