#pragma once

#include <QString>

#include <optional>

// The application that will receive a dictation's text, captured when the
// dictation starts.
struct AppContext {
  std::optional<QString> bundleID;
  std::optional<QString> windowTitle;

  bool operator==(const AppContext&) const = default;
};
