#pragma once

#include "core/smart_formatting_prompt_config.h"
#include "formatting/smart_formatting_types.h"
#include "text/app_context.h"

#include <QString>
#include <QStringList>

// The system prompt of a cloud formatting request. The on-device formatter
// derives from this, so both build it the same way.
struct CloudSystemPromptBuilder {
  // The mode's prompt (the built-in one when blank), "{{DICTIONARY}}"
  // replaced by the dictionary words, and the receiving application's
  // instructions in place of "{{APP_CONTEXT}}" or, without that
  // placeholder, after a blank line.
  static QString buildCloudSystemPrompt(const AppContext& context, const SmartFormattingPromptConfig& prompts,
                                        FormattingMode mode);

  // The user's dictionary words, in their stored order.
  static QStringList dictionaryWords();
};
