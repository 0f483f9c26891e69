#pragma once

#include "formatting/cloud_system_prompt.h"
#include "formatting/smart_formatting_types.h"
#include "text/app_context.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

// Rewrites one text with the on-device model through the local model server
// (SmartFormattingServer). It never starts the server itself. The cloud
// prompt builder is its base so both formatters share one prompt code path.
class LocalSmartFormatter : public SmartFormatterBackendProtocol, public CloudSystemPromptBuilder {
 public:
  // Fails with "bundled model path missing" without a model file, else asks
  // the running server on its port with its per-launch key.
  QCoro::Task<SmartFormattingResult<QString>> format(QString text, AppContext context) override;

  // ChatML: the built-in instructions (plus the built-in rule's instructions
  // for the receiving application), then the text.
  static QString buildLocalPrompt(const QString& text, const AppContext& context);
  static const QString& systemInstructions();

  // POST /completion on 127.0.0.1:<port>; the cleaned answer. `apiKey` goes
  // out as "Authorization: Bearer <key>" (the server refuses requests
  // without it).
  static QCoro::Task<SmartFormattingResult<QString>> callLlamaServer(QString prompt, int port, QByteArray apiKey);
};
