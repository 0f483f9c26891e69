#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One dictated transcript as the windows show it. Only the fields the
// history card reads so far; the transcript history grows it with the rest
// of what it stores.
struct TranscriptEntry {
  QString text;
  QDateTime createdAt;
  std::optional<QString> sourceAppName;  // the application that received the text
};
