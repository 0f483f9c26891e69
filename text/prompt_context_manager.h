#pragma once

#include "core/smart_formatting_prompt_config.h"
#include "text/app_context.h"

#include <QList>
#include <QString>

#include <optional>

// Turns the receiving application into the formatting instructions that
// the language-model prompt carries for it.
class PromptContextManager {
 public:
  PromptContextManager() = delete;

  // The instructions of the first rule listing the context's bundle
  // identifier (exact match); failing that, of the first rule whose title
  // keyword occurs in the window title (ignoring case). A context without a
  // bundle identifier matches nothing.
  static std::optional<QString> match(const QList<AppContextRule>& rules, const AppContext& context);
  // `match` over the built-in rules.
  static std::optional<QString> getContextInstructions(const AppContext& context);
  static const QList<AppContextRule>& defaultContextRules();
};
