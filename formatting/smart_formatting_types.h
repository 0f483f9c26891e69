#pragma once

#include "text/app_context.h"

#include <qcoro/qcorotask.h>
#include <QString>

#include <expected>

// The dictation mode a formatting call serves; it picks the system prompt.
enum class FormattingMode { pushToTalk, handsFree, live };

// The one error of language-model formatting: a short human-readable reason.
struct SmartFormattingError {
  QString reason;

  static SmartFormattingError unavailable(QString reason) { return SmartFormattingError{std::move(reason)}; }
};

template <typename T>
using SmartFormattingResult = std::expected<T, SmartFormattingError>;

// A formatter: the cloud one and the on-device one.
class SmartFormatterBackendProtocol {
 public:
  virtual ~SmartFormatterBackendProtocol() = default;
  virtual QCoro::Task<SmartFormattingResult<QString>> format(QString text, AppContext context) = 0;
};
