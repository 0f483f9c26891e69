#pragma once

#include "text/app_context.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <expected>

// The dictation mode a formatting call serves; it picks the system prompt.
enum class FormattingMode { pushToTalk, handsFree, live };

// The one error of language-model formatting: a short human-readable reason.
// A refused reply's text can quote the dictation, so the reason that quotes
// it has a redacted twin, and logs, descriptions and events take loggable().
struct SmartFormattingError {
  QString reason;
  QString redactedReason;  // empty when the reason quotes nothing

  static SmartFormattingError unavailable(QString reason) { return SmartFormattingError{std::move(reason), {}}; }
  // `prefix` then the reply's excerpt; redacted: `prefix` then the reply's size.
  static SmartFormattingError refusedReply(const QString& prefix, const QString& excerpt, qsizetype replyBytes);

  const QString& loggable() const { return redactedReason.isEmpty() ? reason : redactedReason; }
};

// What a log line or an event shows of a refused reply: its size, no text.
QString withheldReply(qsizetype replyBytes);

template <typename T>
using SmartFormattingResult = std::expected<T, SmartFormattingError>;

// A formatter: the cloud one and the on-device one.
class SmartFormatterBackendProtocol {
 public:
  virtual ~SmartFormatterBackendProtocol() = default;
  virtual QCoro::Task<SmartFormattingResult<QString>> format(QString text, AppContext context) = 0;
};
