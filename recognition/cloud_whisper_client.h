#pragma once

#include "recognition/cloud_call_diagnostics.h"
#include "recognition/cloud_stall_trace.h"
#include "recognition/cloud_whisper_error.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <expected>
#include <memory>
#include <optional>
#include <vector>

// One recording to text through the service's speech-to-text router: a
// multipart POST with a 16-bit WAV file, authorised with the access token.
// One attempt per call; callers decide fallback and retries.
//
// The numbers of the last call are kept process-wide; a caller that passes
// its job's CloudCallDiagnostics gets them there too, and reads them back
// from it, so overlapping calls each see their own.
class CloudWhisperClient {
 public:
  // The router answers with a short JSON text; anything far longer is not an
  // answer and is not read whole.
  static constexpr qint64 maxResponseBytes = 4 * 1024 * 1024;

  using Result = std::expected<QString, CloudWhisperError>;

  // Main thread. The text comes back trimmed and never empty.
  static QCoro::Task<Result> transcribe(std::vector<float> samples, std::optional<QString> language,
                                        std::optional<QString> prompt,
                                        std::shared_ptr<CloudCallDiagnostics> diagnostics = {});

  // The request body for `wav`: the file, then model, response_format,
  // temperature, language (not for absent, empty or "auto") and prompt
  // (only when not empty).
  static QByteArray multipartBody(const QString& boundary, const QByteArray& wav, const std::optional<QString>& language,
                                  const std::optional<QString>& prompt);

  // The bound diagnostics' field when set, else the process-wide value.
  static int lastHTTPStatus(const CloudCallDiagnostics* bound = nullptr);
  static qint64 lastRTTMs(const CloudCallDiagnostics* bound = nullptr);
  static qint64 lastRequestBytes(const CloudCallDiagnostics* bound = nullptr);
  static QString lastModel(const CloudCallDiagnostics* bound = nullptr);
  static std::optional<CloudStallTrace> lastStallTrace(const CloudCallDiagnostics* bound = nullptr);
};
