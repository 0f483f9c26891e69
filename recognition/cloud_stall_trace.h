#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Where a cloud call stood when its transport failed.
struct CloudStallTrace {
  QString phase;
  qint64 elapsedMs = 0;
  std::optional<qint64> connectMs;
  qint64 uploadSentBytes = 0;
  qint64 uploadTotalBytes = 0;
  std::optional<qint64> msSinceLastCloudCall;

  // "reading_response", "connecting", "uploading" or "waiting_for_response".
  static QString phaseFor(bool connected, qint64 sent, qint64 total, bool headers);
  QVariantMap properties() const;
  QString logLine() const;
};
