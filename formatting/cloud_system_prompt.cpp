#include "formatting/cloud_system_prompt.h"

#include "formatting/smart_formatting_providers.h"
#include "recognition/whisper_bridge.h"
#include "text/prompt_context_manager.h"

QString CloudSystemPromptBuilder::buildCloudSystemPrompt(const AppContext& context,
                                                         const SmartFormattingPromptConfig& prompts,
                                                         FormattingMode mode) {
  QString prompt = systemPrompt(prompts, mode);
  if (prompt.trimmed().isEmpty()) prompt = SmartFormattingPromptConfig::bakedCloudSystemPrompt();
  prompt.replace(SmartFormattingPromptConfig::dictionaryToken, dictionaryWords().join(QStringLiteral(", ")));

  const QList<AppContextRule>& rules =
      prompts.contextRules.isEmpty() ? PromptContextManager::defaultContextRules() : prompts.contextRules;
  const QString fallback = prompts.appContextFallback.trimmed().isEmpty()
                               ? QString(SmartFormattingPromptConfig::bakedAppContextFallback)
                               : prompts.appContextFallback;
  const QString instructions = PromptContextManager::match(rules, context).value_or(fallback);

  if (prompt.contains(SmartFormattingPromptConfig::appContextToken)) {
    prompt.replace(SmartFormattingPromptConfig::appContextToken, instructions);
  } else {
    prompt += QStringLiteral("\n\n") + instructions;
  }
  return prompt;
}

QStringList CloudSystemPromptBuilder::dictionaryWords() { return WhisperBridge::persistedHotwords(); }
