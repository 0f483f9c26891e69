#pragma once

#include "platform/focused_window.h"

#include <QString>

#include <optional>

// Text functions around the paste step of every dictation.
class TextPostProcessing {
 public:
  TextPostProcessing() = delete;

  // One space appended unless the text is empty or already ends in white
  // space, so consecutive dictations never run together.
  static QString ensureEndOfSessionSpacing(const QString& text);

  // Whether the front application is one of the supported code editors.
  static bool isFrontmostAppSupportedEditor();
  // Exact, case-sensitive comparison with the editors' identifiers.
  static bool isSupportedEditor(const QString& bundleIdentifier);
};
