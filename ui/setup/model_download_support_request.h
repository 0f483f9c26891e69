#pragma once

#include <QString>

class DownloadProgressView;

// Sends a support request about a failed model download through the
// account session and shows its progress and result in `view`.
namespace ModelDownloadSupportRequest {

// The request's text.
QString message(const QString& modelId, const QString& failureReason, const QString& errorDescription);
void send(const QString& modelId, const QString& failureReason, const QString& errorDescription,
          DownloadProgressView* view);

}  // namespace ModelDownloadSupportRequest
