/*
 * Names the stage a cloud call had reached and renders the trace in two forms, a property map for
 * telemetry and one line for the log. Absent optional times are left out of the map but shown as a
 * dash in the line.
 */
#include "recognition/cloud_stall_trace.h"

// The order of the tests matters: headers prove everything before them. With 4096 of 4096 bytes
// sent and no headers, the result is "waiting_for_response".
QString CloudStallTrace::phaseFor(bool connected, qint64 sent, qint64 total, bool headers) {
  if (headers) return QStringLiteral("reading_response");
  if (!connected) return QStringLiteral("connecting");
  if (sent < total) return QStringLiteral("uploading");
  return QStringLiteral("waiting_for_response");
}

QVariantMap CloudStallTrace::properties() const {
  QVariantMap p{{QStringLiteral("stall_phase"), phase},
                {QStringLiteral("stall_elapsed_ms"), elapsedMs},
                {QStringLiteral("upload_sent_bytes"), uploadSentBytes},
                {QStringLiteral("upload_total_bytes"), uploadTotalBytes}};
  if (connectMs) p.insert(QStringLiteral("connect_ms"), *connectMs);
  if (msSinceLastCloudCall) p.insert(QStringLiteral("ms_since_last_cloud_call"), *msSinceLastCloudCall);
  return p;
}

QString CloudStallTrace::logLine() const {
  const QString dash = QStringLiteral("-");
  return QStringLiteral("phase=%1 elapsed_ms=%2 connect_ms=%3 sent=%4/%5 since_last_call_ms=%6")
      .arg(phase)
      .arg(elapsedMs)
      .arg(connectMs ? QString::number(*connectMs) : dash)
      .arg(uploadSentBytes)
      .arg(uploadTotalBytes)
      .arg(msSinceLastCloudCall ? QString::number(*msSinceLastCloudCall) : dash);
}
